/*
 * Forwards the free input functions to whichever key source is routed, held in one shared pointer
 * that starts at a source without keys, so calls made before any routing still get an answer.
 */
#include "key_source.h"

namespace {

// Where the keys come from before a key source is routed: none ever comes.
class NoKeys final : public KeySource {
public:
    bool key_waiting() override { return false; }
    InputEvent read_input() override { return {}; }
    bool has_mouse() override { return false; }
    bool take_key(int) override { return false; }
};

NoKeys g_no_keys;
KeySource* g_keys = &g_no_keys;

} // namespace

// Only the address is kept, so `keys` must outlive its routing; passing the returned source back
// in restores it.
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

void drop_typed_keys()
{
    g_keys->drop_typed_keys();
}
