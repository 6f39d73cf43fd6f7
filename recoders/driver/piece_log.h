// The log of a change in place, piece by piece: the body of a progress
// record of format 4. Before recoded bytes go back into a file, the log
// holds, for every piece they cover (their part of one 512-byte sector of
// the file, the unit a power cut keeps or loses whole), a checksum of the
// piece as it is and as it will be, synced. A later run tells from the
// file's content alone which pieces are old and which new, and whether any
// is neither (the file changed since, or not the file the log was made of).
//
// A lane's write-backs are held until a batch is full; the batch's
// checksums are then written and synced in one go, its bytes written back
// and their write-back to the disk started. The file itself is synced once,
// when the change ends. A log costs 8 bytes for each 512 bytes written back.
#pragma once

#include "progress_record.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class PieceLog {
public:
    /// A new log of the files `fds` in the record open on `record_fd`,
    /// whose folder `folder_fd` takes the record's name: the log begins at
    /// `first_page`, and the folder is synced before the first bytes of a
    /// file are written back.
    /// The log's runs name the files from `file_base` on (a record of
    /// several units numbers all their files), and its pages the part of
    /// the record whose header begins at `part_page` (a record holds the
    /// parts a run adds to it, each a header and its logs). A log begun
    /// with no record (`record_fd` -1) holds everything it is given, for
    /// move_to.
    void begin(int record_fd, std::uint64_t part_page, std::uint64_t first_page, const std::vector<int>& fds,
               int folder_fd, std::size_t file_base = 0);
    /// What a log that a killed run left says of its files now.
    enum class Loaded {
        whole,   // every piece it names is old or new: the change can go on
        changed, // a piece is neither, or lies past its file's end
        failed,  // a read failed
    };
    /// Reads the log of the part at `part_page` of `record_fd`, whose pages
    /// are `pages` (each a whole page of that part), and looks at every
    /// piece it names. After whole, write_back leaves the new pieces as
    /// they are, writes the old ones and logs the rest as a new change does,
    /// from `end_page` (the record's end) on.
    Loaded load(int record_fd, std::uint64_t part_page, const std::vector<std::uint64_t>& pages,
                std::uint64_t end_page, const std::vector<int>& fds, int folder_fd, std::size_t file_base = 0);
    /// How many pieces load found old, new and neither.
    std::uint64_t old_pieces() const { return m_old_pieces; }
    std::uint64_t new_pieces() const { return m_new_pieces; }
    std::uint64_t other_pieces() const { return m_other_pieces; }
    /// How many lanes write back at once: their batches share the memory.
    void set_lanes(std::size_t lanes);
    /// Writes back `size` bytes at `offset` of file `file` (its index) in
    /// lane `lane`, through the log: false when a write or a sync failed.
    bool write_back(std::size_t lane, std::size_t file, const unsigned char* data, std::size_t size,
                    std::uint64_t offset);
    /// Told by the routine of lane `lane` before it recodes the `size`
    /// bytes it read at `offset` of file `file` into `data`, in place: the
    /// checksums of their old bytes are taken now, so that the log of their
    /// write-backs need not read them back.
    void note_old_bytes(std::size_t lane, std::size_t file, const unsigned char* data, std::size_t size,
                        std::uint64_t offset);
    /// Logs and writes every batch still held: false on a failure.
    bool flush_all();
    /// Forgets the batches held (a failed change: they are never written).
    void drop_held();
    /// The bytes held, not yet logged.
    std::size_t held_bytes() const;
    /// For a change whose end waits for others': its held bytes kept in no
    /// more memory than they take.
    void set_aside();
    /// For a change held whole (a log begun with no record): the room for
    /// `bytes` written back in lane 0 taken at once, as it will be filled.
    void hold_whole(std::size_t bytes);
    /// The end of such a change, in steps that the changes of a batch take
    /// together: the log of what is held written (unsynced); then, once the
    /// caller has synced the record and its folder, the held bytes written.
    bool write_held_log();
    bool write_held_bytes();
    /// Puts a held log into the part at `part_page` of the record
    /// `record_fd`, from `first_page` on, its files from `file_base` on;
    /// next_page() then tells where it ends once its log is written.
    void move_to(int record_fd, std::uint64_t part_page, std::uint64_t first_page, std::size_t file_base,
                 int folder_fd);
    std::uint64_t next_page() const { return m_next_page.load(); }
    /// True once anything was logged, or loaded.
    bool any_logged() const { return m_any_loaded || m_next_page.load() > m_first_page; }

private:
    struct Held {
        std::size_t file;
        std::uint64_t offset;
        std::size_t size;
        std::size_t at; // in the batch's bytes
        // The checksums of its whole sectors' old bytes, from sector
        // `sums_sector` on, at `sums_at` in the batch's old_sums (none
        // when sums_count is 0: they are read back from the file).
        std::uint64_t sums_sector = 0;
        std::size_t sums_at = 0;
        std::size_t sums_count = 0;
    };
    // The checksums of the old bytes of each whole sector of the block the
    // lane's routine read last, of file `file`, from sector `first_sector`.
    struct NotedBlock {
        std::size_t file = SIZE_MAX;
        std::uint64_t first_sector = 0;
        std::vector<std::uint32_t> sums;
    };
    struct Batch {
        std::vector<unsigned char> bytes;
        std::vector<Held> held;
        std::vector<std::uint32_t> old_sums;
        NotedBlock noted;
        bool logged = false; // the log of what is held is written
    };
    // A stretch of a file that the loaded log names, and where the states
    // of its pieces (true: new) begin in m_piece_is_new.
    struct LoggedRun {
        std::size_t file;
        std::uint64_t offset;
        std::uint64_t size;
        std::size_t first_piece;
    };
    bool hold(Batch& batch, std::size_t file, const unsigned char* data, std::size_t size, std::uint64_t offset);
    bool flush(Batch& batch);
    bool write_log(Batch& batch);
    bool write_held(Batch& batch);
    bool make_log_pages(Batch& batch, std::vector<unsigned char>& log);
    bool folder_made_durable();
    bool read_log_page(const unsigned char* page, std::vector<LoggedRun>& runs, std::vector<std::uint64_t>& sums);
    bool look_at_pieces(const std::vector<std::uint64_t>& sums);
    bool write_back_resumed(Batch& batch, std::size_t file, const unsigned char* data, std::size_t size,
                            std::uint64_t offset);

    int m_record_fd = -1;
    std::uint64_t m_part_page = 0;
    std::size_t m_file_base = 0;
    bool m_any_loaded = false;
    int m_folder_fd = -1;
    std::vector<int> m_fds;
    std::uint64_t m_first_page = 0;
    std::atomic<std::uint64_t> m_next_page{0};
    std::atomic<std::uint64_t> m_sequence{0};
    std::mutex m_folder_mutex;
    bool m_folder_synced = false;
    std::size_t m_batch_size = 0;
    Batch m_batches[max_lanes];
    // The loaded log, sorted by file and offset, when a change goes on.
    std::vector<LoggedRun> m_runs;
    std::vector<bool> m_piece_is_new;
    std::uint64_t m_old_pieces = 0, m_new_pieces = 0, m_other_pieces = 0;
};
