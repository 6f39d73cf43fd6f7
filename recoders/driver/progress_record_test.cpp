// The progress record's lanes, driven as two range threads would drive
// them, and a run killed between two of their stretches.
#include "progress_record.h"

#include "block_io.h"
#include "test_support.h"
#include "whole_output.h"

#include <fcntl.h>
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
