#include "block_io.h"

#include "code_table.h"
#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

// A block read from an offset inside a page, recoded in pieces of several
// sizes, some crossing pages: exactly the pages in which a byte changed are
// written back, and only within the stretch asked for.
TEST(BlockIo, WritesBackOnlyThePagesInWhichAByteChanged)
{
    ScopedTempDir dir;
    write_file(dir.file("t.cod"), "97 98\r\n"); // a -> b
    ASSERT_TRUE(load_code_table(dir.file("t.cod")));

    // Six pages and a bit of x; an a at the end of page 1, at the start of
    // page 3 and in the middle of page 5.
    const std::uint64_t page = transfer_page;
    std::string file(6 * page + 300, 'x');
    for (std::uint64_t at : {2 * page - 1, 3 * page, 5 * page + 2000})
        file[at] = 'a';
    write_file(dir.file("f"), file);
    const int fd = open(dir.file("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    const std::uint64_t offset = 100;
    unsigned char* data = transfer_buffer() + offset;
    ASSERT_EQ(read_block(fd, data, file.size() - offset, offset), static_cast<ssize_t>(file.size() - offset));
    ChangedPages pages(data, offset, file.size() - offset);
    for (std::uint64_t from = offset, piece = 1; from < file.size(); from += piece, piece = piece * 3 + 7)
        pages.translate(from, static_cast<std::size_t>(std::min<std::uint64_t>(piece, file.size() - from)));
    // What lies in the buffer of an unchanged page, or before the stretch to
    // write, must not reach the file.
    for (std::uint64_t at = offset; at < file.size(); ++at)
        if (at < page + 50 || (at / page != 1 && at / page != 3 && at / page != 5))
            data[at - offset] = 'Z';
    ASSERT_TRUE(pages.write(fd, page + 50, file.size()));
    ASSERT_EQ(close(fd), 0);

    std::string want = file;
    for (std::uint64_t at : {2 * page - 1, 3 * page, 5 * page + 2000})
        want[at] = 'b';
    EXPECT_BYTES(want, read_file(dir.file("f")));
}

// A block in which the code table changes no byte is written nowhere, even
// where its buffer holds other bytes.
TEST(BlockIo, WritesNothingOfABlockThatNeedsNoChange)
{
    ScopedTempDir dir;
    write_file(dir.file("t.cod"), "181 192\r\n"); // bytes 0..127 kept
    ASSERT_TRUE(load_code_table(dir.file("t.cod")));
    const std::string file(3 * transfer_page, 'x');
    write_file(dir.file("f"), file);
    const int fd = open(dir.file("f").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char* data = transfer_buffer();
    ASSERT_EQ(read_block(fd, data, file.size(), 0), static_cast<ssize_t>(file.size()));
    ChangedPages pages(data, 0, file.size());
    pages.translate(0, file.size());
    std::memset(data, 'Z', file.size());
    ASSERT_TRUE(pages.write(fd, 0, file.size()));
    ASSERT_EQ(close(fd), 0);
    EXPECT_BYTES(file, read_file(dir.file("f")));
}
