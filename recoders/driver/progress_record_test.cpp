// The progress record's lanes, driven as two range threads would drive
// them, and a run killed between two of their stretches.
#include "progress_record.h"

#include "block_io.h"
#include "test_support.h"
#include "own_files.h"
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
