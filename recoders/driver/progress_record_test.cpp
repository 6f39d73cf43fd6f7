// The progress record's lanes, driven as two range threads would drive
// them, and a run killed between two of their stretches. Then its log of
// pieces (format 3), driven as a recoding routine drives it: a toy change
// of two files in two lanes, its record kept as a kill would leave it, and
// the files' bytes written as each moment of a change leaves them; then the
// later run that finishes it, or leaves the files alone when a piece is
// neither old nor new.
#include "progress_record.h"

#include "block_io.h"
#include "test_support.h"
#include "own_files.h"
#include "piece_log.h"
#include "recoder_files.h"
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

std::string bytes_at(int fd, std::uint64_t from, std::size_t size)
{
    std::string s(size, '\0');
    EXPECT_EQ(read_block(fd, reinterpret_cast<unsigned char*>(s.data()), size, from), static_cast<ssize_t>(size));
    return s;
}

void write_at(int fd, std::uint64_t from, const std::string& s)
{
    ASSERT_TRUE(write_block(fd, reinterpret_cast<const unsigned char*>(s.data()), s.size(), from));
}

} // namespace

// Lane 0 covers [0, 4 MiB), lane 1 [4 MiB, 20 MiB). Lane 1 writes back its
// first megabyte and moves on to a stretch further on, so that its first
// is done; the run is killed. The next run puts both lanes' stretches back:
// lane 0's, saved before lane 1 wrote, must not reach into lane 1's range.
TEST(ProgressRecordLanes, AStretchPutBackNeverCoversAnotherLanesRange)
{
    ScopedTempDir dir;
    const std::string name = dir.file("F.DOC");
    write_file(name, std::string(20 * mib, 'a'));
    const int fd = open(name.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const auto folder = Folder::of(name);
    const std::string record_name = progress_record_name("F.DOC");
    {
        ProgressRecord record;
        ASSERT_EQ(record.start(folder, record_name, {fd}, CodeTable{}, "T.COD"), ProgressRecord::Started::yes);
        ASSERT_TRUE(writes_are_read_back()) << "a record of stretches";
        EXPECT_EQ(split_of_change(2), 2u);
        ASSERT_TRUE(stretch_begins(fd, 0, mib, 0, 4 * mib));
        ASSERT_TRUE(stretch_begins(fd, 4 * mib, 5 * mib, 1, 20 * mib));
        write_at(fd, 4 * mib, std::string(mib, 'b'));
        ASSERT_TRUE(stretch_written(fd, 12 * mib, 1));
        ASSERT_TRUE(stretch_begins(fd, 12 * mib, 13 * mib, 1, 20 * mib));
        write_at(fd, 12 * mib, std::string(mib, 'c'));
        record.leave(); // killed here
    }
    ProgressRecord again;
    ASSERT_EQ(again.find(folder, record_name, {fd}), ProgressRecord::Found::unfinished);
    ASSERT_TRUE(again.resume());
    EXPECT_EQ(split_of_change(4), 2u) << "the split of the killed run is kept";
    EXPECT_EQ(resume_point(fd, 0), nothing_done);
    EXPECT_EQ(resume_point(fd, 1), 12 * mib);
    EXPECT_EQ(bytes_at(fd, 4 * mib, mib), std::string(mib, 'b')) << "lane 1's done bytes were put back";
    EXPECT_EQ(bytes_at(fd, 12 * mib, mib), std::string(mib, 'a')) << "lane 1's stretch was not put back";
    EXPECT_TRUE(again.finish());
    close(fd);
}

namespace {

// A change of a 12 MiB file killed in its second stretch: the first stretch
// [0, 8 MiB) written back whole ('b'), the second [8, 12 MiB) begun ('c' in
// its first MiB). The record's newer slot (lane 0's slot 0, sequence 2)
// holds the second stretch, the older (slot 1) the first.
struct KilledChange {
    ScopedTempDir dir;
    std::string name = dir.file("F.DOC");
    std::string record_name = progress_record_name("F.DOC");
    std::shared_ptr<const Folder> folder;
    int fd = -1;

    KilledChange()
    {
        write_file(name, std::string(12 * mib, 'a'));
        fd = open(name.c_str(), O_RDWR);
        folder = Folder::of(name);
        ProgressRecord record;
        EXPECT_EQ(record.start(folder, record_name, {fd}, CodeTable{}, "T.COD"), ProgressRecord::Started::yes);
        EXPECT_TRUE(writes_are_read_back()) << "a record of stretches";
        EXPECT_EQ(split_of_change(1), 1u);
        EXPECT_TRUE(stretch_begins(fd, 0, mib));
        for (std::uint64_t at = 0; at < 8 * mib; at += mib)
            write_at(fd, at, std::string(mib, 'b'));
        EXPECT_TRUE(stretch_written(fd, 8 * mib));
        EXPECT_TRUE(stretch_begins(fd, 8 * mib, 9 * mib));
        write_at(fd, 8 * mib, std::string(mib, 'c'));
        record.leave(); // killed here
    }
    ~KilledChange() { close(fd); }
    void damage_record_at(std::uint64_t offset) const
    {
        const int record = open(dir.file(record_name).c_str(), O_RDWR);
        ASSERT_GE(record, 0);
        const std::string byte = bytes_at(record, offset, 1);
        write_at(record, offset, std::string(1, static_cast<char>(byte[0] ^ 1)));
        close(record);
    }
};

constexpr std::uint64_t record_page = 4096;

} // namespace

// The newer slot whole: its stretch is put back and the change goes on
// after the first stretch. The newer slot torn (one byte of its stretch
// changed, as a power cut during its write leaves it): the older slot is
// used, whose stretch covers what the newer one would have.
TEST(ProgressRecordSlots, ATornNewerSlotIsNeverUsedTheOlderIs)
{
    {
        SCOPED_TRACE("the newer slot whole");
        KilledChange killed;
        ProgressRecord again;
        ASSERT_EQ(again.find(killed.folder, killed.record_name, {killed.fd}), ProgressRecord::Found::unfinished);
        ASSERT_TRUE(again.resume());
        EXPECT_EQ(resume_point(killed.fd, 0), 8 * mib);
        EXPECT_EQ(bytes_at(killed.fd, 8 * mib, mib), std::string(mib, 'a'));
        EXPECT_EQ(bytes_at(killed.fd, 0, mib), std::string(mib, 'b'));
        EXPECT_EQ(again.recorded_table_name(), "T.COD");
        EXPECT_TRUE(again.finish());
    }
    {
        SCOPED_TRACE("the newer slot torn");
        KilledChange killed;
        killed.damage_record_at(2 * record_page + 100);
        ProgressRecord again;
        ASSERT_EQ(again.find(killed.folder, killed.record_name, {killed.fd}), ProgressRecord::Found::unfinished);
        ASSERT_TRUE(again.resume());
        EXPECT_EQ(resume_point(killed.fd, 0), nothing_done);
        EXPECT_EQ(bytes_at(killed.fd, 0, mib), std::string(mib, 'a')) << "the older stretch put back";
        EXPECT_TRUE(again.finish());
    }
}

// A header changed after it was written is never taken for the record of
// the change: it counts as one cut short before the change began.
// A record of a newer format, or one that is not the user's own (here of
// mode 0644), is kept and never read.
TEST(ProgressRecordSlots, ADamagedHeaderIsNeverUsedAndANewerOrForeignRecordIsKept)
{
    {
        SCOPED_TRACE("a damaged header");
        KilledChange killed;
        killed.damage_record_at(200);
        ProgressRecord again;
        EXPECT_EQ(again.find(killed.folder, killed.record_name, {killed.fd}), ProgressRecord::Found::none);
    }
    for (const bool newer : {true, false}) {
        SCOPED_TRACE(newer ? "a newer format" : "mode 0644");
        KilledChange killed;
        const std::string record = killed.dir.file(killed.record_name);
        if (newer) {
            const int fd = open(record.c_str(), O_RDWR);
            write_at(fd, 0, "LT-PROGRESS 9\n");
            close(fd);
        } else {
            ASSERT_EQ(chmod(record.c_str(), 0644), 0);
        }
        const std::string before = read_file(record);
        ProgressRecord again;
        EXPECT_EQ(again.find(killed.folder, killed.record_name, {killed.fd}),
                  newer ? ProgressRecord::Found::newer : ProgressRecord::Found::foreign);
        EXPECT_EQ(again.refusal(), newer ? "darbinis failas .lt~F.DOC.progress yra naujesnes programos (formatas 9): "
                                           "failas paliktas"
                                         : "nepatikimas darbinis failas .lt~F.DOC.progress (teises 0644, savininkas "
                                               + owner_name(geteuid()) + "): failas paliktas");
        EXPECT_EQ(read_file(record), before);
    }
}

namespace {

// The file's sector, the unit of a piece; the record's header and each of
// its log pages take a record_page.
constexpr std::uint64_t sector = 512;

// The toy change: every byte of each range one more. The table's two
// ranges leave a gap that is never written back; the memo file goes in a
// lane of its own. No range begins or ends on a sector.
struct Range {
    std::size_t file;
    std::uint64_t from, to;
    std::size_t lane;
};
const std::vector<std::string> file_names = {"F.DBF", "F.DBT"};
const std::vector<std::uint64_t> file_sizes = {3 * mib + 777, 2 * mib + 333};
const std::vector<Range> ranges = {
    {0, 300, mib + 1000, 0}, {0, mib + 5000, 3 * mib + 500, 0}, {1, 100, 2 * mib + 300, 1}};

std::string original(std::size_t file)
{
    std::string s(file_sizes[file], '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i * 131 + i / 509 + file * 7) % 251);
    return s;
}

std::string recoded(std::size_t file)
{
    std::string s = original(file);
    for (const Range& r : ranges)
        if (r.file == file)
            for (std::uint64_t i = r.from; i < r.to; ++i)
                ++s[i];
    return s;
}

// One write-back of the routine: its file, offset and size.
struct WriteBack {
    std::size_t file;
    std::uint64_t offset, size;
};

// A batch as it went to the disk: the write-backs it held, in their order,
// and where its log pages end in the record.
struct Batch {
    std::vector<WriteBack> writes;
    std::uint64_t pages_end;
};

// Recodes the ranges as a routine does: each chunk read from the file as
// it is now, changed and written back in its range's lane (all in lane 0
// when `lanes` is 1). `after_each` is told of every write-back and may stop
// the change there (false). False on a failure.
bool toy_change(const std::vector<int>& fds, std::uint64_t chunk, std::size_t lanes,
                const std::function<bool(const WriteBack&)>& after_each)
{
    EXPECT_EQ(split_of_change(lanes), lanes) << "a record of pieces takes the split asked for";
    std::vector<unsigned char> bytes;
    for (const Range& r : ranges)
        for (std::uint64_t at = r.from; at < r.to; at += chunk) {
            const auto n = static_cast<std::size_t>(std::min(chunk, r.to - at));
            bytes.resize(n);
            if (read_block(fds[r.file], bytes.data(), n, at) != static_cast<ssize_t>(n))
                return false;
            for (unsigned char& b : bytes)
                ++b;
            if (!write_back(fds[r.file], bytes.data(), n, at, r.lane % lanes))
                return false;
            if (!after_each({r.file, at, n}))
                return true;
        }
    return true;
}

// The two files of the unit open in a fresh folder, as they were before
// the change.
struct Unit {
    ScopedTempDir dir;
    std::shared_ptr<const Folder> folder;
    std::vector<int> fds;
    std::string record_name = progress_record_name("F.DBF");

    Unit()
    {
        for (std::size_t i = 0; i < file_names.size(); ++i) {
            write_file(dir.file(file_names[i]), original(i));
            fds.push_back(open(dir.file(file_names[i]).c_str(), O_RDWR));
            EXPECT_GE(fds.back(), 0);
        }
        folder = Folder::of(dir.file("F.DBF"));
    }
    ~Unit()
    {
        for (int fd : fds)
            close(fd);
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    std::string file(std::size_t i) const { return read_file(dir.file(file_names[i])); }
    std::string record_path() const { return dir.file(record_name); }
    std::string record() const { return read_file(record_path()); }
    // The record put back as a killed run left it: the user's own, 0600.
    void put_record(const std::string& bytes) const
    {
        write_file(record_path(), bytes);
        ASSERT_EQ(chmod(record_path().c_str(), 0600), 0);
    }
    // The file's bytes, written into it (the same file, as a crash leaves it).
    void put_file(std::size_t i, const std::string& bytes) const { write_at(fds[i], 0, bytes); }

    // Finds the record, finishes the change with the toy routine (in
    // `lanes` lanes, `chunk` bytes a write-back) and ends it.
    void finish_change(std::uint64_t chunk, std::size_t lanes) const
    {
        ProgressRecord again;
        ASSERT_EQ(again.find(folder, record_name, fds), ProgressRecord::Found::unfinished);
        ASSERT_TRUE(again.resume());
        ASSERT_TRUE(toy_change(fds, chunk, lanes, [](const WriteBack&) { return true; }));
        ASSERT_TRUE(again.finish());
    }
};

// A whole change through the record, watched: the batches in the order
// their log went to the record (the last of each lane, written as the
// change ends, not among them), and the record as it was before its
// removal, every batch's log in it.
struct Recorded {
    std::vector<Batch> batches;
    std::string record;
};

constexpr std::uint64_t first_chunk = 98765;

// Runs `change` under a new record of the unit and ends the change: the
// record as it was before its removal, every batch's log in it. `change`
// is given the record, open for reading.
std::string record_of_change(const Unit& unit, const std::function<void(int record_fd)>& change)
{
    ProgressRecord record;
    EXPECT_EQ(record.start(unit.folder, unit.record_name, unit.fds, CodeTable{}, "T.COD"),
              ProgressRecord::Started::yes);
    // Kept open to read the record once its removal has taken its name.
    const int kept = open(unit.record_path().c_str(), O_RDONLY);
    EXPECT_GE(kept, 0);
    change(kept);
    EXPECT_TRUE(record.finish());
    EXPECT_FALSE(file_exists(unit.record_path()));
    struct stat st;
    EXPECT_EQ(fstat(kept, &st), 0);
    const std::string bytes = bytes_at(kept, 0, static_cast<std::size_t>(st.st_size));
    close(kept);
    return bytes;
}

Recorded record_whole_change(const Unit& unit)
{
    Recorded recorded;
    const std::string done[] = {recoded(0), recoded(1)};
    recorded.record = record_of_change(unit, [&](int record_fd) {
        std::vector<WriteBack> held;
        std::uint64_t pages = 1;
        EXPECT_TRUE(toy_change(unit.fds, first_chunk, 4, [&](const WriteBack& w) {
            held.push_back(w);
            struct stat st;
            EXPECT_EQ(fstat(record_fd, &st), 0);
            const auto now = static_cast<std::uint64_t>(st.st_size) / record_page;
            if (now == pages)
                return true;
            // A batch went to the file: its write-backs are those whose
            // bytes are new now.
            Batch batch{{}, now};
            std::erase_if(held, [&](const WriteBack& h) {
                const bool written
                    = bytes_at(unit.fds[h.file], h.offset, h.size) == done[h.file].substr(h.offset, h.size);
                if (written)
                    batch.writes.push_back(h);
                return written;
            });
            EXPECT_FALSE(batch.writes.empty());
            recorded.batches.push_back(batch);
            pages = now;
            return true;
        }));
    });
    for (std::size_t i = 0; i < file_names.size(); ++i)
        EXPECT_TRUE(unit.file(i) == done[i]) << file_names[i] << ": the change not made whole";
    return recorded;
}

// What a crash left: the record's first bytes (a page of them torn: its
// second half never reached the disk), and the write-backs whose bytes
// are new in the files (the last one perhaps only in part).
struct CrashState {
    std::uint64_t record_size = 0;
    std::optional<std::uint64_t> torn_page;
    std::vector<WriteBack> written;
    // A write-back that the log names and whose bytes are still old.
    std::optional<WriteBack> logged_unwritten;
};

void put_crash_state(const Unit& unit, const Recorded& recorded, const CrashState& state)
{
    std::string record = recorded.record.substr(0, state.record_size);
    if (state.torn_page) {
        const std::uint64_t half = *state.torn_page * record_page + record_page / 2;
        ASSERT_LE(half + record_page / 2, record.size());
        record.replace(half, record_page / 2, record_page / 2, '\0');
    }
    unit.put_record(record);
    for (std::size_t i = 0; i < file_names.size(); ++i) {
        std::string bytes = original(i);
        const std::string done = recoded(i);
        for (const WriteBack& w : state.written)
            if (w.file == i)
                bytes.replace(w.offset, w.size, done, w.offset, w.size);
        unit.put_file(i, bytes);
    }
}

// The write-backs of the batches before batch `k`, and `part` of batch k's
// first ones.
std::vector<WriteBack> writes_before(const Recorded& r, std::size_t k, std::size_t part = 0)
{
    std::vector<WriteBack> writes;
    for (std::size_t i = 0; i < k; ++i)
        writes.insert(writes.end(), r.batches[i].writes.begin(), r.batches[i].writes.end());
    writes.insert(writes.end(), r.batches[k].writes.begin(), r.batches[k].writes.begin() + static_cast<long>(part));
    return writes;
}

// Every write-back of the toy change.
std::vector<WriteBack> every_write()
{
    std::vector<WriteBack> writes;
    for (const Range& r : ranges)
        for (std::uint64_t at = r.from; at < r.to; at += first_chunk)
            writes.push_back({r.file, at, std::min(first_chunk, r.to - at)});
    return writes;
}

// A moment of a change at which a crash may come, in batch `k` of the
// recorded change: the state it leaves.
struct Moment {
    const char* what;
    bool first_batch; // the crash comes in the first batch, else in the last one seen
    CrashState (*state)(const Recorded& recorded, std::size_t k);
};

std::uint64_t log_end(const Recorded& r, std::size_t k)
{
    return r.batches[k].pages_end * record_page;
}

CrashState log_lost(const Recorded& r, std::size_t k)
{
    return {k == 0 ? record_page : log_end(r, k - 1), {}, writes_before(r, k), {}};
}

CrashState log_synced(const Recorded& r, std::size_t k)
{
    return {log_end(r, k), {}, writes_before(r, k), r.batches[k].writes.back()};
}

CrashState half_written(const Recorded& r, std::size_t k)
{
    return {log_end(r, k), {}, writes_before(r, k, r.batches[k].writes.size() / 2), r.batches[k].writes.back()};
}

CrashState write_torn(const Recorded& r, std::size_t k)
{
    CrashState s = half_written(r, k);
    const WriteBack& torn = r.batches[k].writes[r.batches[k].writes.size() / 2];
    const std::uint64_t cut = (torn.offset + torn.size / 2 + sector - 1) / sector * sector;
    s.written.push_back({torn.file, torn.offset, cut - torn.offset});
    return s;
}

CrashState all_written(const Recorded& r, std::size_t)
{
    return {r.record.size(), {}, every_write(), {}};
}

CrashState log_page_torn(const Recorded& r, std::size_t k)
{
    return {log_end(r, k), r.batches[k].pages_end - 1, writes_before(r, k), {}};
}

// The pages of a batch reach the disk in any order: its first torn, those
// after it whole.
CrashState first_log_page_torn(const Recorded& r, std::size_t k)
{
    return {log_end(r, k), k == 0 ? 1 : r.batches[k - 1].pages_end, writes_before(r, k), {}};
}

const Moment moments[] = {
    {"the first batch's log lost: the header alone", true, log_lost},
    {"the first batch's log synced, none of its bytes written", true, log_synced},
    {"the first batch's last log page torn", true, log_page_torn},
    {"the first batch half written", true, half_written},
    {"a batch's log lost (not synced)", false, log_lost},
    {"a batch's log synced, none of its bytes written", false, log_synced},
    {"a batch half written", false, half_written},
    {"a batch half written, its next write-back torn at a sector inside it", false, write_torn},
    {"a batch's last log page torn", false, log_page_torn},
    {"a batch's first log page torn, those after it whole", false, first_log_page_torn},
    {"every batch written, the record not removed", false, all_written},
};

// The unit as the moment's crash left it.
struct Crashed {
    Unit unit;
    Recorded recorded;
    CrashState state;

    explicit Crashed(const Moment& m)
    {
        recorded = record_whole_change(unit);
        if (recorded.batches.size() < 3) {
            ADD_FAILURE() << "batches of both files were asked for, the last one seen the memo file's";
            return;
        }
        state = m.state(recorded, m.first_batch ? 0 : recorded.batches.size() - 1);
        put_crash_state(unit, recorded, state);
    }
};

// Each file exactly once recoded, and the record gone.
void expect_finished_once(const Unit& unit)
{
    for (std::size_t i = 0; i < file_names.size(); ++i)
        EXPECT_TRUE(unit.file(i) == recoded(i)) << file_names[i] << " is not recoded exactly once";
    EXPECT_FALSE(file_exists(unit.record_path()));
}

} // namespace

// Every moment, with the pieces as the crash left them (each old or new):
// the later run finds the change unfinished, tells rightly whether the
// files are as before it (a copy may read them then), and, with another
// split and other write-backs than the killed run's, leaves each file
// exactly once recoded and the record gone.
TEST(PieceLogMoments, EachMomentOfAChangeIsFinishedExactlyOnce)
{
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        const Crashed crashed(m);
        const Unit& unit = crashed.unit;
        {
            ProgressRecord look;
            ASSERT_EQ(look.find(unit.folder, unit.record_name, unit.fds, ProgressRecord::Look::only),
                      ProgressRecord::Found::unfinished);
            EXPECT_EQ(look.changed_files(), !crashed.state.written.empty());
        }
        unit.finish_change(131072 + 3, 1);
        expect_finished_once(unit);
    }
}

// A record of format 3, as the program before parts wrote it (one part, its
// log pages naming none), left at every moment: finished exactly once as
// one of today's.
TEST(PieceLogMoments, ARecordOfFormat3IsFinishedAsBefore)
{
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        const Crashed crashed(m);
        const Unit& unit = crashed.unit;
        const std::string record = as_format_3_record(read_file(unit.record_path()));
        ASSERT_FALSE(record.empty());
        unit.put_record(record);
        unit.finish_change(131072 + 3, 1);
        expect_finished_once(unit);
    }
}

// Every moment, then one byte of a piece the log names changed by another
// program (a new piece, or an old one the log names): the piece is
// neither, and the files are left alone, the record kept, run after run.
TEST(PieceLogMoments, APieceThatIsNeitherOldNorNewLeavesTheFilesAlone)
{
    for (const Moment& m : moments)
        for (const bool of_new : {true, false}) {
            SCOPED_TRACE(std::string(m.what) + (of_new ? ", a new piece changed" : ", an old piece changed"));
            const Crashed crashed(m);
            const Unit& unit = crashed.unit;
            const std::optional<WriteBack> piece = of_new && !crashed.state.written.empty()
                ? std::optional(crashed.state.written.front())
                : of_new ? std::nullopt : crashed.state.logged_unwritten;
            if (!piece)
                continue;
            const std::uint64_t at = piece->offset + piece->size / 2;
            const std::string byte = bytes_at(unit.fds[piece->file], at, 1);
            write_at(unit.fds[piece->file], at, std::string(1, static_cast<char>(byte[0] ^ 0x80)));
            const std::string files[] = {unit.file(0), unit.file(1)};
            const std::string record = unit.record();
            for (int run = 0; run < 2; ++run) {
                ProgressRecord again;
                EXPECT_EQ(again.find(unit.folder, unit.record_name, unit.fds), ProgressRecord::Found::changed);
                EXPECT_EQ(again.refusal(),
                          "failas pakeistas po nutraukto perkodavimo, jo darbinis failas .lt~F.DBF.progress paliktas");
            }
            EXPECT_TRUE(unit.file(0) == files[0] && unit.file(1) == files[1]) << "the files were touched";
            EXPECT_TRUE(unit.record() == record) << "the record was touched";
        }
}

// A later run that finishes a change is itself cut short: early, when it
// has only written old pieces that the log names, or later, when batches
// of its own are logged and written too and one is held. The run after it
// finishes the change from the log of both, with yet another split,
// exactly once.
TEST(PieceLogMoments, AFinishCutShortIsFinishedInTurnExactlyOnce)
{
    for (const Moment& m : moments) {
        if (!m.first_batch || (m.state != half_written && m.state != log_page_torn))
            continue;
        for (const int stop_after : {8, 30}) {
            SCOPED_TRACE(std::string(m.what) + ", finished up to write-back " + std::to_string(stop_after));
            const Crashed crashed(m);
            const Unit& unit = crashed.unit;
            const std::size_t logged = unit.record().size();
            {
                ProgressRecord again;
                ASSERT_EQ(again.find(unit.folder, unit.record_name, unit.fds), ProgressRecord::Found::unfinished);
                ASSERT_TRUE(again.resume());
                int made = 0;
                ASSERT_TRUE(toy_change(unit.fds, 131072 + 3, 4, [&](const WriteBack&) { return ++made < stop_after; }));
                again.leave(); // killed here
            }
            EXPECT_EQ(unit.record().size() > logged, stop_after == 30) << "batches of its own logged";
            unit.finish_change(65536 + 11, 2);
            expect_finished_once(unit);
        }
    }
}

// A write-back whose first piece the change leaves as it was (a sector of
// digits that the code table does not touch), logged and synced, none of
// its bytes written yet: the file is as it was before the change, and a
// copy may read it. That piece is old and new at once, and must not make
// the files count as changed.
TEST(PieceLogFaults, APieceThatTheChangeLeavesAsItWasDoesNotMakeTheFilesChanged)
{
    Unit unit;
    // [300, 512) as it is, [512, 4396) one more.
    std::string bytes = original(0).substr(300, 4096);
    for (std::size_t i = sector - 300; i < bytes.size(); ++i)
        ++bytes[i];
    const std::string record = record_of_change(unit, [&](int) {
        EXPECT_EQ(split_of_change(1), 1u);
        EXPECT_TRUE(write_back(unit.fds[0], reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 300));
    });
    unit.put_record(record);
    unit.put_file(0, original(0));
    ProgressRecord look;
    ASSERT_EQ(look.find(unit.folder, unit.record_name, unit.fds, ProgressRecord::Look::only),
              ProgressRecord::Found::unfinished);
    EXPECT_FALSE(look.changed_files()) << "a file as it was before its change counts as changed";
}

// A batch's log cut short inside its last page, as a power cut leaves a
// record on a file system of 512-byte blocks: the record ends within a
// page. Its batch never reached the file; the page counts as torn, as one
// that fails its checksum does, and the change is finished.
TEST(PieceLogFaults, ALogPageCutShortByTheRecordsEndCountsAsTorn)
{
    Unit unit;
    const Recorded recorded = record_whole_change(unit);
    ASSERT_FALSE(recorded.batches.empty());
    const std::size_t k = recorded.batches.size() - 1;
    CrashState state = log_lost(recorded, k);
    state.record_size = log_end(recorded, k) - record_page / 2;
    put_crash_state(unit, recorded, state);
    unit.finish_change(131072 + 3, 1);
    expect_finished_once(unit);
}

// A batch record numbers the files of all its units: 256 tables with their
// memo files take file numbers past 255. A run logged under such a number
// is found again under it.
TEST(PieceLogFaults, AFileNumberedPast255InABatchRecordKeepsItsRuns)
{
    ScopedTempDir dir;
    write_file(dir.file("F.DBF"), std::string(4096, 'a'));
    write_file(dir.file("R"), "");
    const int fd = open(dir.file("F.DBF").c_str(), O_RDWR);
    const int record_fd = open(dir.file("R").c_str(), O_RDWR);
    const int folder_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_GE(record_fd, 0);
    ASSERT_GE(folder_fd, 0);
    constexpr std::size_t base = 300;
    {
        PieceLog log;
        log.begin(record_fd, 0, 1, {fd}, folder_fd, base);
        const std::string bytes(1024, 'b');
        ASSERT_TRUE(log.write_back(0, 0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 512));
        ASSERT_TRUE(log.flush_all());
    }
    PieceLog loaded;
    ASSERT_EQ(loaded.load(record_fd, 0, {1}, 2, {fd}, folder_fd, base), PieceLog::Loaded::whole);
    EXPECT_EQ(loaded.new_pieces(), 2u) << "the run of file 300 was not found under its number";
    close(fd);
    close(record_fd);
    close(folder_fd);
}
