// Whole-block file transfers for the recoders, through one page-aligned
// transfer buffer that lives for the whole run.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

/// The transfer buffer: transfer_buffer_size bytes, aligned to a page.
constexpr std::size_t transfer_page = 4096;
constexpr std::size_t transfer_buffer_size = std::size_t{1} << 20;
unsigned char* transfer_buffer();

/// Reads up to `size` bytes at `offset`, retrying short reads: the count
/// read (less only at the end of the file), or -1 on an error.
ssize_t read_block(int fd, unsigned char* data, std::size_t size, std::uint64_t offset);
/// Writes all `size` bytes at `offset`: false on an error or a short write.
bool write_block(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset);
/// Reads up to `size` bytes at the current position: the count, or -1.
ssize_t read_stream(int fd, unsigned char* data, std::size_t size);
/// Little-endian header fields.
std::uint16_t read_le16(const unsigned char* p);
std::int32_t read_le32(const unsigned char* p);

/// The pages (4096 bytes, counted from the start of the file) of one block
/// in which recoding changed a byte. Only they are written back: holes of a
/// sparse file stay holes, and a block without a change costs its read.
class ChangedPages {
public:
    /// A block of `size` bytes from file offset `offset` on, held in `data`.
    /// A block in which the code table would change no byte is told at once
    /// and needs no lookups.
    ChangedPages(unsigned char* data, std::uint64_t offset, std::size_t size);
    /// Recodes the bytes at file offsets [from, from + size) through the code
    /// table, a page at a time, noting each page in which one changed.
    void translate(std::uint64_t from, std::size_t size);
    /// Writes back the bytes of the noted pages within [from, to), each run
    /// of them with one call: false on an error or a short write.
    bool write(int fd, std::uint64_t from, std::uint64_t to) const;
    /// True when a page was noted: there is something to write back.
    bool any_changed() const { return m_changed.any(); }

private:
    unsigned char* m_data;
    std::uint64_t m_offset;
    std::uint64_t m_first_page;
    bool m_may_change;
    // A block fills the transfer buffer at most, from its place in a page.
    std::bitset<transfer_buffer_size / transfer_page + 1> m_changed;
};

/// Writes all `size` bytes at the current position: false on failure.
bool write_stream(int fd, const unsigned char* data, std::size_t size);
