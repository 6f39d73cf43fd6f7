#include "printer_output.h"

#include "scripted_seams.h"

#include "test_support.h"

using Scripted = ScriptedSeams;

TEST(PrinterOutput, TestsReadinessWithMask0xB9)
{
    // Mask 0xB9 leaves out bits 0x40, 0x04 and 0x02, so 0xD6 & 0xB9 is 0x90 and counts as ready.
    // 0xB0 keeps its 0x20 bit under the mask and fails, and 0xFF becomes 0xB9 and fails.
    struct Case { int status; bool ready; } cases[] = {
        {0x90, true}, {0xD0, true}, {0x96, true}, {0xD6, true},
        {0x91, false}, {0x98, false}, {0xB0, false}, {0x80, false}, {0x10, false},
        {0x00, false}, {0xFF, false}, {0x30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(printer_ready(static_cast<std::uint8_t>(c.status)), c.ready);
    }
}

TEST(PrinterOutput, GivesThePortIndexIn16Bits)
{
    // Port 0 is not refused: 0 - 1 is -1, which the cast to 16 bits turns into 65535.
    EXPECT_EQ(port_index(0), 65535);
    for (int port = 1; port <= 9; ++port)
        EXPECT_EQ(port_index(static_cast<std::uint8_t>(port)), port - 1);

    Scripted s;
    // Status 0x00 fails the ready test of the single byte, so the send returns before the BEL; a
    // BEL would have made a second status call.
    s.port.statuses = {0x00};
    send_command_entry("A:\x01", 0);
    ASSERT_EQ(s.port.status_calls.size(), 1u);
    EXPECT_EQ(s.port.status_calls[0], 65535);
    EXPECT_TRUE(s.port.printed.empty());
}

TEST(PrinterOutput, SendsTheBytesAfterTheFirstColonThenBel)
{
    Scripted s;
    // The name ends at the first colon and later colons are data. The literal is split because E
    // is a hex digit and would otherwise join the \x1B escape. 11 characters, ESC and E make 13
    // bytes, and the BEL is the 14th.
    send_command_entry("Name:with colon:\x1B" "E", 3);
    EXPECT_BYTES("with colon:\x1B" "E\x07", s.printed());
    for (const auto& p : s.port.printed)
        EXPECT_EQ(p.port_index, 2);
    // 20 ms before every byte, the BEL included.
    EXPECT_EQ(s.delay.total_ms, 20u * 14);
    EXPECT_EQ(s.popups(), 0);
    // The status row counts the bytes, the BEL left out.
    ASSERT_EQ(s.screen.updates.size(), 14u);
    EXPECT_EQ(ScriptedSeams::row_of(s.screen.updates[0], 25).find("Sending Name to test port 2: 0 of 13 bytes"), 0u);
    EXPECT_EQ(ScriptedSeams::row_of(s.screen.updates[13], 25).find("Sending Name to test port 2: 13 of 13 bytes"), 0u);

    Scripted empty;
    // With nothing after the colon the byte loop does not run, and the BEL goes out alone.
    send_command_entry("Reset:", 1);
    EXPECT_BYTES("\x07", empty.printed());
}

TEST(PrinterOutput, StopsTheEntryAtTheFirstFailure)
{
    // A failed ready test keeps the byte from the port, while a time-out is known from the print
    // result, after the byte was handed over. So 0xB0 before the second byte leaves "a", but 0x91
    // as its print result leaves "ab".
    struct Case {
        const char* what;
        std::deque<std::uint8_t> statuses, print_results;
        std::string printed;
    } cases[] = {
        {"off line before the first byte", {0x80}, {0x90}, ""},
        {"out of paper before the second byte", {0x90, 0xB0}, {0x90}, "a"},
        {"time-out at the second byte", {0x90}, {0x90, 0x91}, "ab"},
        {"time-out at the BEL", {0x90}, {0x90, 0x90, 0x90, 0x01}, "abc\x07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted s;
        s.port.statuses = c.statuses;
        s.port.print_results = c.print_results;
        send_command_entry("X:abc", 1);
        EXPECT_BYTES(c.printed, s.printed());
        // A second pop-up would mean that sending went on after the failure.
        EXPECT_EQ(s.popups(), 1);
    }
}

TEST(PrinterOutput, ShowsThePopUpUntilAKeyPressedAfterIt)
{
    Scripted s;
    s.keys.typed_ahead = true;
    s.screen.cells[5][35].byte = 'u'; // something under the pop-up
    // Keys typed before the pop-up came are no answer to it; a click does
    // not close it; the key pressed after it does, and is taken.
    s.keys.events = {{13}, {27}};
    s.keys.later = {{key_mouse_left, 2, 2}, {key_down}, {key_up}};
    show_message_popup("Printer not ready.");
    ASSERT_EQ(s.screen.updates.size(), 2u);
    auto row = [&](int r) { return Scripted::row_of(s.screen.updates[0], r); };
    EXPECT_BYTES(std::string(30, ' ') + "\xC9" + std::string(20, '\xCD') + "\xBB" + std::string(28, ' '), row(5));
    EXPECT_BYTES(std::string(30, ' ') + "\xBA Printer not ready. \xBA" + std::string(28, ' '), row(6));
    EXPECT_BYTES(std::string(30, ' ') + "\xC8" + std::string(20, '\xCD') + "\xBC" + std::string(28, ' '), row(7));
    EXPECT_EQ(s.delay.total_ms, 0u);
    ASSERT_EQ(s.keys.later.size(), 1u);
    EXPECT_EQ(s.keys.later.front().key, key_up);
    EXPECT_TRUE(s.keys.events.empty());
    // Removed again, the screen beneath given back and the cursor shown.
    EXPECT_EQ(s.screen.cells[5][35].byte, 'u');
    EXPECT_EQ(s.screen.open_windows, 0);
    EXPECT_EQ(s.screen.cursor, Cursor::shown);

    // The end of the input closes it too.
    Scripted ended;
    show_message_popup("Printer not ready.");
    EXPECT_EQ(ended.screen.open_windows, 0);
}

TEST(PrinterOutput, ColoursThePopUpWhiteOnRed)
{
    Scripted s;
    s.keys.events.push_back({13});
    show_message_popup("Hi");
    ASSERT_EQ(s.screen.updates.size(), 2u);
    // a = 39: the window spans columns 39 to 44 and rows 5 to 7, the text
    // stands at column 41.
    const std::string text = s.screen.updates[0], attrs = s.screen.attribute_updates[0];
    for (int row = 5; row <= 7; ++row) {
        SCOPED_TRACE(row);
        EXPECT_BYTES(std::string(38, '\x07') + std::string(6, '\x4F') + std::string(36, '\x07'),
                     Scripted::row_of(attrs, row));
    }
    // Offset 38 counts from 0 and is screen column 39, the left frame.
    EXPECT_BYTES("\xBA Hi \xBA", Scripted::row_of(text, 6).substr(38, 6));
}

// What a send gives for the status row: why the printer is not ready (the
// port's own reason, else what the status says), or how far Esc let it go.
TEST(PrinterOutput, SaysWhyTheEntryStopped)
{
    struct Case {
        const char* what;
        std::uint8_t port_number;
        std::deque<std::uint8_t> statuses, print_results;
        std::string error;
        std::string line;
    } cases[] = {
        {"sent whole", 1, {0x90}, {0x90}, "", ""},
        {"the port's reason", 1, {0x00}, {0x90}, "Permission denied", "LPT1 test port 0: Permission denied"},
        {"off line", 2, {0x80}, {0x90}, "", "LPT2 test port 1: off line"},
        {"out of paper", 1, {0xB0}, {0x90}, "", "LPT1 test port 0: out of paper"},
        {"I/O error", 1, {0x98}, {0x90}, "", "LPT1 test port 0: I/O error"},
        {"busy", 1, {0x10}, {0x90}, "", "LPT1 test port 0: busy"},
        {"a time-out after the byte", 1, {0x90}, {0x91}, "", "LPT1 test port 0: time-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted s;
        s.port.statuses = c.statuses;
        s.port.print_results = c.print_results;
        s.port.error = c.error;
        EXPECT_EQ(send_command_entry("A:xy", c.port_number).notice, c.line);
        if (!c.line.empty()) {
            // The row says it under the pop-up already.
            EXPECT_EQ(ScriptedSeams::row_of(s.screen.updates.back(), 25).find(c.line), 0u);
        }
    }
}

TEST(PrinterOutput, EscStopsTheEntryAfterTheByteInProgress)
{
    Scripted s;
    s.keys.typed_ahead = true;
    s.keys.events = {{key_down}, {27}, {key_up}};
    const SendOutcome stopped = send_command_entry("Long:abcdef", 1);
    EXPECT_EQ(stopped.notice, "Stopped: 1 of 6 bytes of Long sent");
    EXPECT_EQ(stopped.sent, 1u);
    EXPECT_EQ(stopped.total, 6u);
    EXPECT_BYTES("a", s.printed());
    // The keys typed with it were meant for the send called off: dropped.
    EXPECT_TRUE(s.keys.events.empty());

    // Without an Esc the whole entry and its BEL go out.
    Scripted whole;
    whole.keys.typed_ahead = true;
    whole.keys.events = {{key_down}, {13}};
    const SendOutcome sent = send_command_entry("Long:abc", 1);
    EXPECT_EQ(sent.notice, "");
    EXPECT_EQ(sent.sent, 3u);
    EXPECT_BYTES("abc\x07", whole.printed());
    // Keys typed during a send without Esc stay for the menu.
    ASSERT_EQ(whole.keys.events.size(), 2u);
}
