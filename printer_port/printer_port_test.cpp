#include "printer_port.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr std::uint8_t ready = 0x90;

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
    EXPECT_BYTES(std::string("xA") + '\0', read_file(dir.file("cap")));
}

TEST(PrinterPort, IsNotReadyWhereNoPortCanBeOpened)
{
    ScopedTempDir dir;
    ScopedEnv env("MOLVEN_LPT2", dir.file("no/such/printer"));
    SystemPrinterPort port;
    for (std::uint16_t index : {std::uint16_t(1), std::uint16_t(4), std::uint16_t(9), std::uint16_t(65535)}) {
        SCOPED_TRACE(index);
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

namespace {

// A network printer's raw port on 127.0.0.1, on a port the system picks.
struct TestListener {
    TestListener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd, 4) != 0
            || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            ADD_FAILURE() << "no listener";
        port = ntohs(a.sin_port);
    }
    ~TestListener() { close(fd); }
    std::string address() const { return "socket://127.0.0.1:" + std::to_string(port); }
    // The next connection, waited for a few seconds.
    int accept_one() const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 10000) > 0 ? accept(fd, nullptr, nullptr) : -1;
    }
    int fd = -1;
    int port = 0;
};

std::string read_some(int fd, std::size_t want)
{
    std::string got;
    char buf[64];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

TEST(PrinterPort, ParsesNetworkPrinterAddresses)
{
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
    TestListener printer;
    SystemPrinterPort port;
    port.name_device(0, printer.address());
    EXPECT_EQ(port.device_name(0), printer.address());
    EXPECT_EQ(port.status(0), ready);
    int first = printer.accept_one();
    ASSERT_GE(first, 0);
    EXPECT_EQ(port.print(0, 27) & printer_time_out, 0);
    EXPECT_EQ(port.print(0, 'E') & printer_time_out, 0);
    EXPECT_EQ(read_some(first, 2), "\x1B" "E");
    // The printer closes the idle connection: the next status connects
    // again at once and is ready.
    close(first);
    EXPECT_EQ(port.status(0), ready);
    EXPECT_EQ(port.last_error(0), "");
    int second = printer.accept_one();
    ASSERT_GE(second, 0);
    EXPECT_EQ(port.print(0, 7) & printer_time_out, 0);
    EXPECT_EQ(read_some(second, 1), "\x07");
    close(second);
}

TEST(PrinterPort, IsNotReadyWhenTheNetworkPrinterRefuses)
{
    int closed_port;
    {
        TestListener gone;
        closed_port = gone.port;
    }
    SystemPrinterPort port;
    port.name_device(1, "socket://127.0.0.1:" + std::to_string(closed_port));
    EXPECT_NE(port.status(1), ready);
    EXPECT_EQ(port.last_error(1), "Connection refused");
    EXPECT_NE(port.print(1, 'A') & printer_time_out, 0);
    port.name_device(2, "socket://no-such-host.invalid");
    EXPECT_NE(port.status(2), ready);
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
    EXPECT_EQ(port.device_name(3).rfind("/dev/", 0), 0u);
    EXPECT_EQ(port.device_name(65535), "LPT0");
}
