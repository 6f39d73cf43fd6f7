// Keys and mouse clicks of the full screen, as one stream of input events:
// from the terminal, or scripted by the tests.
#pragma once

/// A key with a character is its byte (Esc 27, Enter 13, Ctrl-A 1 ...);
/// the others have these codes.
constexpr int key_up = 0x100;
constexpr int key_down = 0x101;
constexpr int key_left = 0x102;
constexpr int key_right = 0x103;
constexpr int key_page_up = 0x104;
constexpr int key_page_down = 0x105;
constexpr int key_home = 0x106;
constexpr int key_end = 0x107;
constexpr int key_other = 0x108;       // a function key or another key without a character
constexpr int key_f1 = 0x109;
constexpr int key_f10 = 0x10A;
constexpr int key_mouse_left = 0x110;  // left button pressed at row, column
constexpr int key_mouse_right = 0x111; // right button pressed
constexpr int key_mouse_both = 0x112;  // both buttons pressed together
constexpr int key_wheel_up = 0x113;    // the mouse wheel turned up
constexpr int key_wheel_down = 0x114;  // the mouse wheel turned down
constexpr int key_none = -1;           // the input ended or was interrupted
/// A character typed that is not ASCII (a national letter, in the
/// terminal's character set): this base plus its Unicode code point.
constexpr int key_character_base = 0x1000000;

/// True for the codes of mouse events.
constexpr bool is_mouse_key(int key)
{
    return key >= key_mouse_left && key <= key_wheel_down;
}

struct InputEvent {
    int key = key_none;
    int row = 0;    // mouse events: screen row, from 1
    int column = 0; // mouse events: screen column, from 1
};

class KeySource {
public:
    virtual ~KeySource() = default;
    /// True when a key is waiting; it stays waiting. Mouse events met on
    /// the way are dropped.
    virtual bool key_waiting() = 0;
    /// The next event, waiting for one.
    virtual InputEvent read_input() = 0;
    /// True when mouse clicks are reported.
    virtual bool has_mouse() = 0;
    /// Takes out the first `key` among the keys typed so far, if any: true
    /// when there was one. The keys before and after it stay waiting.
    virtual bool take_key(int key) = 0;
    /// Without waiting, deals with what the screen itself must answer (a
    /// change of the terminal's size, Ctrl-L, a return from a stop); keys
    /// and clicks met on the way are kept for later.
    virtual void serve_screen() {}
    /// Drops every key and click typed so far and not yet read.
    virtual void drop_typed_keys() {}
};

/// Routes key_waiting, read_input and mouse_present to `keys` (no keys until
/// this is called); gives the key source routed to before.
KeySource& use_key_source(KeySource& keys);

bool key_waiting();
InputEvent read_input();
bool mouse_present();
bool take_key(int key);
void serve_screen();
void drop_typed_keys();
