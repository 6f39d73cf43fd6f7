// DOS text input: a byte stream that ends at the end of the file or at the
// first Ctrl-Z (byte 26), read in line pieces of a bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/// How a carriage return that has no line feed behind it is taken.
enum class LoneCr { ends_line, is_text };

class TextReader {
public:
    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    /// Opens the file for reading; false when it cannot be opened.
    bool open(const std::string& path);
    /// True when what is open is a folder (it opens for reading here, where
    /// DOS could not open it at all).
    bool is_folder() const;
    void close();

    /// The next byte without taking it; -1 at the end of the text (end of the
    /// file, a Ctrl-Z, or a read error).
    int peek();
    /// Takes the next byte; -1 at the end of the text.
    int get();
    /// Makes `stop` (a break requested by the user) end the text as a failed
    /// read: checked before each read, and when a signal interrupts one,
    /// so that an endless input (/dev/zero, a FIFO that never ends) can be
    /// given up. nullptr: every interrupted read is made again.
    void stop_when(bool (*stop)()) { m_stop = stop; }
    /// True once a read of the file has failed.
    bool failed() const { return m_failed; }
    /// Makes a file of more than `max_bytes` fail as a failed read: one
    /// whose size says so at once, and a device or FIFO once that much has
    /// come from it, so an endless input ends too.
    void limit_size(std::uint64_t max_bytes);

    /// Reads at most max_chars bytes of the current line into piece, without
    /// the line end. Returns true when the line end was reached and taken (a
    /// CR LF, a lone LF, and per lone_cr a lone CR), false when the piece
    /// filled up first or the text ended. A line whose end is met right after
    /// max_chars bytes still has its line end taken.
    bool read_line_piece(std::string& piece, size_t max_chars, LoneCr lone_cr);
    /// Reads the next line as C's fgets reads a DOS text file: at most
    /// max_chars characters (max_chars >= 1), a line end counting as one and
    /// stored as '\n'. A line longer than that comes in several pieces; only
    /// the last holds the '\n'. False, with line empty, when no text is left.
    bool read_line(std::string& line, size_t max_chars, LoneCr lone_cr);
    /// Skips the rest of the current line, its line end included.
    void skip_rest_of_line(LoneCr lone_cr);
    /// True when no byte of text is left.
    bool at_end() { return peek() < 0; }

private:
    bool fill(size_t wanted);
    int peek_at(size_t ahead);
    bool take_line_end(LoneCr lone_cr);

    int m_fd = -1;
    bool m_failed = false;
    bool m_ended = false;
    size_t m_pos = 0;
    size_t m_len = 0;
    std::uint64_t m_taken = 0;
    std::uint64_t m_max_bytes = UINT64_MAX;
    bool (*m_stop)() = nullptr;
    unsigned char m_buf[65536];
};

/// Opens a DOS text input: the file of that name or, failing that, the one
/// whose name equals it ignoring letter case (find_existing_file). A folder
/// counts as absent; it is told from the opened file itself, so nothing can
/// change between the open and the check. Gives the name it was found
/// under; nullopt, with `in` closed, when there is no such file or it
/// cannot be opened.
std::optional<std::string> open_text_input(const std::string& name, TextReader& in);
