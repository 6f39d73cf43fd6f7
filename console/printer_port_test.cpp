/*
 * Exercises SystemPrinterPort against a plain file, a FIFO and /dev/null. Each test sets a
 * MOLVEN_LPT variable before the first call on the port, because the port opens its path at that
 * call and then keeps it. Ready is compared as a whole byte, while print is judged by the time-out
 * bit alone.
 */
#include "printer_port.h"

#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr std::uint8_t ready = 0x90;

// Keeps only the pointer to the name, so the name must outlive the object; the destructor unsets
// the variable.
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(m_name); }
    const char* m_name;
};

} // namespace

TEST(PrinterPort, CapturesBytesInAPlainFile)
{
    ScopedTempDir dir;
    write_file(dir.file("cap"), "x");
    ScopedEnv env("MOLVEN_LPT1", dir.file("cap"));
    SystemPrinterPort port;
    EXPECT_EQ(port.status(0), ready);
    EXPECT_EQ(port.print(0, 'A') & printer_time_out, 0);
    EXPECT_EQ(port.print(0, 0) & printer_time_out, 0);
    EXPECT_EQ(port.status(0), ready);
    // The leading x must survive, so opening may neither truncate nor overwrite, and the zero byte
    // must arrive as data.
    EXPECT_BYTES(std::string("xA") + '\0', read_file(dir.file("cap")));
}

TEST(PrinterPort, IsNotReadyWhereNoPortCanBeOpened)
{
    ScopedTempDir dir;
    ScopedEnv env("MOLVEN_LPT2", dir.file("no/such/printer"));
    SystemPrinterPort port;
    for (std::uint16_t index : {std::uint16_t(1), std::uint16_t(4), std::uint16_t(9), std::uint16_t(65535)}) {
        SCOPED_TRACE(index);
        // 0xB9 leaves out acknowledge (0x40), so the port counts as ready only when not-busy and
        // selected are the sole other bits set.
        EXPECT_NE(port.status(index) & 0xB9, 0x90);
        EXPECT_NE(port.print(index, 'A') & printer_time_out, 0);
    }
    EXPECT_FALSE(file_exists(dir.file("no")));
}

TEST(PrinterPort, TakesAFifoWithAReaderAndADeviceAsReady)
{
    ScopedTempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv lpt3("MOLVEN_LPT3", fifo);
    ScopedEnv lpt4("MOLVEN_LPT4", "/dev/null");
    SystemPrinterPort port;
    // Without a reader the FIFO cannot be opened without waiting: not ready.
    EXPECT_NE(port.status(2), ready);
    // O_NONBLOCK lets this open return before any writer exists; the same port object must then
    // retry its failed open.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(port.status(2), ready);
    EXPECT_EQ(port.print(2, 'z') & printer_time_out, 0);
    char c = 0;
    EXPECT_EQ(read(reader, &c, 1), 1);
    EXPECT_EQ(c, 'z');
    close(reader);
    // A device without a parallel port's status is ready.
    EXPECT_EQ(port.status(3), ready);
    EXPECT_EQ(port.print(3, 'z') & printer_time_out, 0);
}
