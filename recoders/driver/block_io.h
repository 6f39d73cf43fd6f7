// Whole-block file transfers for the recoders, through a page-aligned
// transfer buffer for each thread that recodes, kept for the whole run.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

/// The calling thread's transfer buffer: transfer_buffer_size bytes,
/// aligned to a page.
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
std::uint64_t read_le64(const unsigned char* p);
void write_le64(unsigned char* p, std::uint64_t v);

/// A checksum of the records' own fields and of the bytes they keep, that
/// tells bytes a power cut cut short or a later change touched from whole
/// ones: four lanes of 8-byte words, so that summing costs little next to
/// reading.
std::uint64_t record_checksum(const unsigned char* p, std::size_t n, std::uint64_t h = 14695981039346656037u);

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
    /// of them with one write_back in lane `lane` (the file's progress
    /// record sees them): false on an error or a short write.
    bool write(int fd, std::uint64_t from, std::uint64_t to, std::size_t lane = 0) const;
    /// True when a page was noted: there is something to write back.
    bool any_changed() const { return m_changed.any(); }
    /// Writes the bytes within [from, to) of the noted pages and of the
    /// pages that hold data in `source` (a hole there stays a hole unless
    /// recoding changed it), each run with one call: false on a failure.
    bool write_copy(int fd, std::uint64_t from, std::uint64_t to, int source) const;

private:
    template <typename Wanted, typename Write>
    bool write_runs(std::uint64_t from, std::uint64_t to, Wanted wanted, Write write) const;

    unsigned char* m_data;
    std::uint64_t m_offset;
    std::uint64_t m_first_page;
    bool m_may_change;
    // A block fills the transfer buffer at most, from its place in a page.
    std::bitset<transfer_buffer_size / transfer_page + 1> m_changed;
};

/// Writes all `size` bytes at the current position: false on failure.
bool write_stream(int fd, const unsigned char* data, std::size_t size);

/// Where a routine's recoded blocks go: back into the file they were read
/// from, only the pages in which a byte changed; or, for a copy made in one
/// pass, into the copy (as long as the input, made empty), every byte of
/// the range, the bytes between blocks copied from the input as they are
/// and a hole of the input kept a hole.
class BlockOutput {
public:
    /// In place: `source` == `target`. The range begins at `begin` and is
    /// written back in lane `lane`.
    BlockOutput(int source, int target, std::uint64_t begin, std::size_t lane = 0);
    int source() const { return m_source; }
    int target() const { return m_target; }
    bool copying() const { return m_source != m_target; }
    /// Writes the bytes [from, to) of a block as recoded in `pages`.
    bool write(const ChangedPages& pages, std::uint64_t from, std::uint64_t to);
    /// Ends the range at `end`: a copy takes the input's bytes not yet
    /// written. False on a failure.
    bool finish(std::uint64_t end);

private:
    bool copy_gap(std::uint64_t to);
    int m_source;
    int m_target;
    std::uint64_t m_next; // a copy is whole before this
    std::size_t m_lane;
};

/// True once a copy's write stopped at a Ctrl-C.
bool copy_stopped_by_break();

/// Copies bytes [from, to) of `source` to the same place in `target`, the
/// holes of `source` left out: in the kernel where the files allow it.
bool copy_range(int source, int target, std::uint64_t from, std::uint64_t to);
