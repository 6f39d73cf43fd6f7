#include "key_source.h"

namespace {
ScriptedKeySource g_no_keys;
KeySource* g_keys = &g_no_keys;
} // namespace

bool ScriptedKeySource::key_waiting()
{
    while (!events.empty() && is_mouse_key(events.front().key))
        events.pop_front();
    return !events.empty();
}

InputEvent ScriptedKeySource::read_input()
{
    if (events.empty())
        return {};
    InputEvent e = events.front();
    events.pop_front();
    return e;
}

bool ScriptedKeySource::take_key(int key)
{
    if (!typed_ahead)
        return false;
    for (auto e = events.begin(); e != events.end(); ++e) {
        if (e->key == key) {
            events.erase(e);
            return true;
        }
    }
    return false;
}

KeySource& use_key_source(KeySource& keys)
{
    KeySource& before = *g_keys;
    g_keys = &keys;
    return before;
}

bool key_waiting()
{
    return g_keys->key_waiting();
}

InputEvent read_input()
{
    return g_keys->read_input();
}

bool mouse_present()
{
    return g_keys->has_mouse();
}

bool take_key(int key)
{
    return g_keys->take_key(key);
}

void serve_screen()
{
    g_keys->serve_screen();
}
