/*
 * Drives SystemPrinterPort against a plain file, a FIFO, /dev/null and a loopback TCP printer,
 * checking the status byte, the time-out bit and the error text. A device is chosen through an
 * environment variable or through name_device, which wins over the variable. Tests build their own
 * port object, so open descriptors and send counts do not carry over. In the network tests status
 * makes the connection, so accept_connection follows it and print and receive come after that.
 */
#include "printer_port.h"

#include "loopback_printer.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// 0x80 (not busy) plus 0x10 (selected), with the error bits clear.
constexpr std::uint8_t ready = 0x90;

// Keeps the name's pointer, not a copy, so the name must outlive the object, as a string literal
// does. The variable must be set before the port's first use, since a device already open is not
// looked up again.
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(m_name); }
    const char* m_name;
};

} // namespace

TEST(PrinterPort, CapturesBytesInAPlainFile)
{
    ScopedTempDir dir;
    // The port opens without O_CREAT, so the file has to exist beforehand. The "x" shows that
    // bytes are appended: the file ends as "xA" and a zero byte.
    write_file(dir.file("cap"), "x");
    ScopedEnv env("MOLVEN_LPT1", dir.file("cap"));
    SystemPrinterPort port;
    EXPECT_EQ(port.status(0), ready);
    EXPECT_EQ(port.print(0, 'A') & printer_time_out, 0);
    EXPECT_EQ(port.print(0, 0) & printer_time_out, 0);
    EXPECT_EQ(port.status(0), ready);
    EXPECT_BYTES(std::string("xA") + '\0', read_file(dir.file("cap")));
}

TEST(PrinterPort, IsNotReadyWhereNoPortCanBeOpened)
{
    ScopedTempDir dir;
    ScopedEnv env("MOLVEN_LPT2", dir.file("no/such/printer"));
    SystemPrinterPort port;
    for (std::uint16_t index : {std::uint16_t(1), std::uint16_t(4), std::uint16_t(9), std::uint16_t(65535)}) {
        SCOPED_TRACE(index);
        // 0xB9 keeps busy, out of paper, selected, I/O error and time-out, and ignores acknowledge
        // (0x40). An absent port gives 0x00, which stays 0x00 under the mask. Index 1 fails on its
        // path; 4, 9 and 65535 fail the range check.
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
    // A non-blocking open for reading succeeds without a writer. The port kept no descriptor from
    // its failed open, so the next status opens the FIFO afresh.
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

TEST(PrinterPort, ParsesNetworkPrinterAddresses)
{
    // A null host marks text that must be refused. "h:99999" passes the five-digit length check
    // and fails only on the 65535 limit.
    struct Case { const char* text; const char* host; const char* port; } cases[] = {
        {"socket://10.0.0.5", "10.0.0.5", "9100"}, {"socket://printer:9101", "printer", "9101"},
        {"socket://[::1]:631", "::1", "631"}, {"socket://[fe80::1]", "fe80::1", "9100"},
        {"socket://", nullptr, nullptr}, {"socket://:9100", nullptr, nullptr},
        {"socket://h:0", nullptr, nullptr}, {"socket://h:99999", nullptr, nullptr},
        {"socket://h:1x", nullptr, nullptr}, {"socket://h/x", nullptr, nullptr},
        {"socket://[::1", nullptr, nullptr}, {"tcp://h", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parse_socket_address(c.text);
        ASSERT_EQ(a.has_value(), c.host != nullptr);
        if (a) {
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->port, c.port);
        }
    }
}

TEST(PrinterPort, SendsToANetworkPrinterAndReconnectsAfterADrop)
{
    LoopbackPrinter printer;
    SystemPrinterPort port;
    port.name_device(0, printer.address());
    EXPECT_EQ(port.device_name(0), printer.address());
    EXPECT_EQ(port.status(0), ready);
    ASSERT_GE(printer.accept_connection(), 0);
    EXPECT_EQ(port.print(0, 27) & printer_time_out, 0);
    EXPECT_EQ(port.print(0, 'E') & printer_time_out, 0);
    EXPECT_EQ(printer.receive(2), "\x1B" "E");
    // The printer closes the idle connection: the next send's status
    // connects again at once and is ready.
    printer.drop();
    // Sets the count of sent bytes from 2 back to 0. Without it status would take the closed
    // connection for a lost send and not connect again.
    port.begin_send(0);
    EXPECT_EQ(port.status(0), ready);
    // The first attempt inside status records the closed connection; connect_socket clears that
    // text when it connects anew.
    EXPECT_EQ(port.last_error(0), "");
    ASSERT_GE(printer.accept_connection(), 0);
    EXPECT_EQ(port.print(0, 7) & printer_time_out, 0);
    EXPECT_EQ(printer.receive(1), "\x07");
}

// A send is one connection's: a printer that closes it after a byte of the
// send has lost the send, and the rest never goes out on a new connection.
TEST(PrinterPort, AConnectionClosedDuringASendFailsIt)
{
    LoopbackPrinter printer;
    SystemPrinterPort port;
    port.name_device(0, printer.address());
    port.begin_send(0);
    EXPECT_EQ(port.status(0), ready);
    ASSERT_GE(printer.accept_connection(), 0);
    EXPECT_EQ(port.print(0, 27) & printer_time_out, 0);
    EXPECT_EQ(printer.receive(1), "\x1B");
    printer.drop();
    // The close reaches the port within a moment; until then the next byte
    // still goes to the old connection, never to a new one.
    std::uint8_t status = ready;
    // At most 200 looks 10 ms apart, about two seconds. Status only polls the connection and sends
    // nothing, so the count of sent bytes stays at 1 throughout.
    for (int i = 0; i < 200 && status == ready; ++i) {
        status = port.status(0);
        if (status == ready)
            usleep(10000);
    }
    EXPECT_NE(status, ready);
    EXPECT_EQ(port.last_error(0), "the printer closed the connection");
    // Not connected again within the send.
    EXPECT_NE(port.status(0), ready);
    // This status takes another path: the descriptor is already -1 while the count is still 1, so
    // it returns before open_port is reached.
    EXPECT_EQ(port.last_error(0), "the printer closed the connection");
    // The next send connects again.
    port.begin_send(0);
    EXPECT_EQ(port.status(0), ready);
    ASSERT_GE(printer.accept_connection(), 0);
}

TEST(PrinterPort, IsNotReadyWhenTheNetworkPrinterRefuses)
{
    int closed_port;
    {
        // Lends a port number that was just in use; once the block ends nothing listens there, and
        // a connection is refused.
        LoopbackPrinter gone;
        closed_port = gone.port();
    }
    SystemPrinterPort port;
    port.name_device(1, "socket://127.0.0.1:" + std::to_string(closed_port));
    EXPECT_NE(port.status(1), ready);
    EXPECT_EQ(port.last_error(1), "Connection refused");
    EXPECT_NE(port.print(1, 'A') & printer_time_out, 0);
    port.name_device(2, "socket://no-such-host.invalid");
    EXPECT_NE(port.status(2), ready);
    // The resolver's wording varies between systems, so only the presence of a reason is checked.
    EXPECT_NE(port.last_error(2), "");
    // A device that cannot be opened says why.
    port.name_device(3, "/no/such/printer");
    EXPECT_NE(port.status(3), ready);
    EXPECT_EQ(port.last_error(3), "No such file or directory");
}

TEST(PrinterPort, NamesTheDeviceOfEachPort)
{
    ScopedEnv env("MOLVEN_LPT2", "printer/capture");
    SystemPrinterPort port;
    EXPECT_EQ(port.device_name(1), "printer/capture");
    port.name_device(1, "/dev/usb/lp0");
    EXPECT_EQ(port.device_name(1), "/dev/usb/lp0");
    // Whether this is the parallel or the USB path depends on the devices of the machine running
    // the test.
    EXPECT_EQ(port.device_name(3).rfind("/dev/", 0), 0u);
    // 65535 + 1 wraps to 0 in 16 bits.
    EXPECT_EQ(port.device_name(65535), "LPT0");
}
