// Whole-block file transfers for the recoders, through one page-aligned
// transfer buffer that lives for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

/// The transfer buffer: transfer_buffer_size bytes, aligned to a page.
constexpr std::size_t transfer_page = 4096;
constexpr std::size_t transfer_buffer_size = std::size_t{1} << 20;
unsigned char* transfer_buffer();
/// A second buffer of that size and alignment: the bytes of a block as they
/// were read, to tell which stretches the recoding changed.
unsigned char* original_buffer();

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

/// Writes back the pages (4096 bytes, counted from the start of the file) of
/// the block at `offset` whose bytes in `changed` differ from `original`:
/// a page without a change is not written, so holes of a sparse file stay
/// holes. False on an error or a short write.
bool write_changed_pages(int fd, const unsigned char* original, const unsigned char* changed,
                         std::size_t size, std::uint64_t offset);

/// Writes all `size` bytes at the current position: false on failure.
bool write_stream(int fd, const unsigned char* data, std::size_t size);
