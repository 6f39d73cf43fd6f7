// What the benchmark's generators share: a seeded random stream, Lithuanian
// text in the DOS code page CP775, and a buffered file writer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

/// splitmix64: the same stream from the same seed on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    /// A number in 0..bound-1.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

private:
    std::uint64_t m_state;
};

/// The 18 Lithuanian letters with diacritics (9 capitals, 9 small) in CP775,
/// and the same letters in Windows-1257, in the same order (made with
/// Python's codecs cp775 and cp1257).
constexpr unsigned char lithuanian_cp775[18] = {181, 182, 183, 184, 189, 190, 198, 199, 207,
                                                208, 209, 210, 211, 212, 213, 214, 215, 216};
constexpr unsigned char lithuanian_cp1257[18] = {192, 200, 198, 203, 193, 208, 216, 219, 222,
                                                 224, 232, 230, 235, 225, 240, 248, 251, 254};

/// The letters of the generated text: Lithuanian, or ASCII alone (text that
/// a code page table leaves as it is).
enum class Letters { lithuanian, ascii };

/// Appends one word of 2 to 11 letters: small ASCII letters, about one in
/// five a Lithuanian letter unless the text is ASCII alone.
inline void append_word(Random& random, std::string& out, Letters letters = Letters::lithuanian)
{
    const std::uint64_t length = 2 + random.below(10);
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t r = random.below(100);
        out += r < 20 && letters == Letters::lithuanian ? static_cast<char>(lithuanian_cp775[9 + r % 9])
                                                        : static_cast<char>('a' + r % 26);
    }
}

/// The benchmark's code table: every byte 128..255 changes. The Lithuanian
/// letters go from CP775 to Windows-1257, as other tools recode the same
/// text; every other byte b goes to 383 - b, never b itself.
inline std::array<unsigned char, 256> benchmark_code_table()
{
    std::array<unsigned char, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = static_cast<unsigned char>(b < 128 ? b : 383 - b);
    for (std::size_t i = 0; i < std::size(lithuanian_cp775); ++i)
        table[lithuanian_cp775[i]] = lithuanian_cp1257[i];
    return table;
}

/// Writes to a file through a large buffer; false once a write has failed.
class FileWriter {
public:
    explicit FileWriter(const char* path) : m_file(std::fopen(path, "wb"))
    {
        if (m_file)
            std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    }
    ~FileWriter() { close(); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool ok() const { return m_file != nullptr && !m_failed; }
    void write(const void* data, std::size_t size)
    {
        if (ok() && std::fwrite(data, 1, size, m_file) != size)
            m_failed = true;
    }
    void write(const std::string& s) { write(s.data(), s.size()); }
    bool close()
    {
        if (m_file && std::fclose(m_file) != 0)
            m_failed = true;
        m_file = nullptr;
        return !m_failed;
    }

private:
    std::FILE* m_file;
    bool m_failed = false;
};

/// Reads a whole decimal argument: false unless it is all digits.
inline bool parse_count(const char* text, std::uint64_t& value)
{
    value = 0;
    if (*text == '\0')
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    }
    return true;
}

} // namespace bench
