// molven under stress: on an 80x24 pseudo-terminal, SIGTERM and SIGHUP
// while the menu is up and while a byte waits for a port; ports that block
// (a FIFO with no reader, a FIFO whose reader never reads) answered with the
// "Printer not ready." pop-up, never a hang; and the fault sweep over a run
// that picks an entry and ends with Esc. The terminal's modes are as before
// after every run.
#include "../faults/reliability_files.h"
#include "loopback_printer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace reliability;

namespace {

namespace fs = std::filesystem;

// molven on an 80x24 terminal of its own (standard error too), driven from
// the terminal's other side.
struct Molven : TerminalProgram {
    Molven(const std::vector<std::string>& args, const std::string& cwd, std::vector<std::string> env)
        : TerminalProgram(program_path("molven"), args, cwd, with_terminal(std::move(env)),
                          TerminalSetup{24, 80, false, true, true})
    {
    }
    static std::vector<std::string> with_terminal(std::vector<std::string> env)
    {
        env.insert(env.begin(), {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
        return env;
    }
    // Picks the highlighted entry, which must raise the not-ready pop-up,
    // then closes it and ends the menu with Esc: status 0 and the terminal
    // as before.
    void pick_not_ready_and_quit()
    {
        send("\r");
        EXPECT_TRUE(wait_for("Printer not ready.")) << escape_bytes(out);
        close_popup_and_quit();
    }
    // The pop-up stays until a key: one Esc closes it, the next ends the
    // menu.
    void close_popup_and_quit()
    {
        send("\x1B");
        send("\x1B");
        EXPECT_EQ(wait(), 0);
        EXPECT_TRUE(modes_kept());
        EXPECT_TRUE(normal_screen_back());
    }
};

const std::string command_file = "KELMAR FILE: Test printer\r\nReset=27,'@'\r\nBold on=27,'E'\r\n";
// The last cell drawn: once it shows, the menu is up.
const std::string first_entry = "Bold on";

struct Folder {
    ScopedTempDir dir;
    Folder()
    {
        write_file(dir.file("TEST.KLM"), command_file);
        write_file(dir.file("capture"), ""); // the printer: a file that takes the bytes
    }
};

// True when the process has `path` open.
bool holds_file(pid_t pid, const std::string& path)
{
    struct stat file, held;
    if (stat(path.c_str(), &file) != 0)
        return false;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (stat(fd.path().c_str(), &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
            return true;
    return false;
}

} // namespace

TEST(ReliabilityMolven, TermAndHangUpRestoreTheTerminal)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Folder f;
        Molven molven({"TEST"}, f.dir.path(), {"MOLVEN_LPT1=" + f.dir.file("capture")});
        ASSERT_TRUE(molven.wait_for(first_entry)) << escape_bytes(molven.out);
        molven.signal(sig);
        EXPECT_EQ(molven.wait(), 128 + sig);
        EXPECT_TRUE(molven.modes_kept());
        EXPECT_TRUE(molven.normal_screen_back());
    }
}

TEST(ReliabilityMolven, APortThatBlocksGivesThePopUpNeverAHang)
{
    Folder f;
    const std::string fifo = f.dir.file("port");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    {
        SCOPED_TRACE("a FIFO without a reader");
        Molven molven({"TEST"}, f.dir.path(), {"MOLVEN_LPT1=" + fifo});
        ASSERT_TRUE(molven.wait_for(first_entry));
        molven.pick_not_ready_and_quit();
    }
    // A reader that never reads, behind a pipe filled to the brim: the
    // first byte never goes; SIGTERM then ends the wait for it.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, block.data(), 1) > 0) {
    }
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "SIGTERM while a byte waits" : "a reader that never reads");
        Molven molven({"TEST"}, f.dir.path(), {"MOLVEN_LPT1=" + fifo});
        ASSERT_TRUE(molven.wait_for(first_entry));
        molven.send("\r");
        if (terminate) {
            // The port is opened at the pick: once molven holds the FIFO,
            // its byte waits for room there.
            EXPECT_TRUE(molven.wait_until([&] { return holds_file(molven.pid(), fifo); }))
                << "molven never opened the port";
            molven.signal(SIGTERM);
            EXPECT_EQ(molven.wait(), 128 + SIGTERM);
        } else {
            EXPECT_TRUE(molven.wait_for("Printer not ready.", 30)) << escape_bytes(molven.out);
            molven.close_popup_and_quit();
        }
        EXPECT_TRUE(molven.modes_kept());
        EXPECT_TRUE(molven.normal_screen_back());
    }
    close(filler);
    close(reader);
}

TEST(ReliabilityMolven, ANetworkPrinterGetsTheBytesAndIsConnectedAgainAfterADrop)
{
    Folder f;
    LoopbackPrinter printer;
    Molven molven({"TEST", printer.address()}, f.dir.path(), {});
    ASSERT_TRUE(molven.wait_for(first_entry)) << escape_bytes(molven.out);
    EXPECT_NE(molven.out.find("Test printer on " + printer.address() + " "), std::string::npos);
    molven.send("\r");
    EXPECT_BYTES("\x1B@\x07", printer.receive(3));
    // Dropped by the printer while idle: the next pick connects again and
    // the entry goes out, without a pop-up.
    printer.drop();
    molven.out.clear();
    molven.send("\r");
    EXPECT_BYTES("\x1B@\x07", printer.receive(3));
    EXPECT_TRUE(molven.wait_for("Enter send")) << escape_bytes(molven.out);
    EXPECT_EQ(molven.out.find("Printer not ready."), std::string::npos) << escape_bytes(molven.out);
    // Switched off: the connection is refused, and the pop-up and the
    // status row say so.
    printer.drop();
    printer.stop_listening();
    molven.out.clear();
    molven.send("\r");
    EXPECT_TRUE(molven.wait_for("Printer not ready.")) << escape_bytes(molven.out);
    EXPECT_TRUE(molven.wait_for("LPT1 " + printer.address() + ": Connection refused")) << escape_bytes(molven.out);
    molven.close_popup_and_quit();
}

TEST(ReliabilityMolven, WhateverCallFailsTheRunEndsAndTheTerminalIsBack)
{
    // One run: the menu, Enter on the first entry (Esc @ and BEL to the
    // capture file), then Esc. Each key waits for a state, never for a time:
    // Enter for molven's own terminal modes (set before the menu is drawn,
    // and kept when a failed screen write leaves it half drawn), Esc for the
    // whole entry on the printer or the pop-up; a run that ends before
    // either has ended by the fault.
    struct Run {
        int status = -1;
        std::string capture;
        InjectorReport report;
    };
    auto run = [](const std::vector<std::string>& fault) {
        Folder f;
        ScopedTempDir report_dir;
        std::vector<std::string> env = {"MOLVEN_LPT1=" + f.dir.file("capture"), "LD_PRELOAD=" + fault_library(),
                                        "IO_FAULT_REPORT=" + report_dir.file("report"),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
        env.insert(env.end(), fault.begin(), fault.end());
        Molven molven({"TEST"}, f.dir.path(), env);
        EXPECT_TRUE(molven.wait_until([&] { return !molven.modes_kept(); })) << "molven never took the terminal";
        molven.send("\r");
        EXPECT_TRUE(molven.wait_until([&] {
            return read_file(f.dir.file("capture")).size() >= 3
                || molven.out.find("Printer not ready.") != std::string::npos;
        })) << "neither the entry nor the pop-up came: " << escape_bytes(molven.out);
        // One Esc closes the pop-up where one came, one ends the menu.
        molven.send("\x1B");
        molven.send("\x1B");
        Run r;
        r.status = molven.wait();
        EXPECT_NE(r.status, -1) << "molven did not end after Esc";
        r.capture = read_file(f.dir.file("capture"));
        r.report = read_report(report_dir.file("report"));
        EXPECT_TRUE(molven.modes_kept());
        // Only a failed write to the terminal itself can keep it from
        // getting its normal screen back.
        if (r.report.fault.find("write") == std::string::npos
            || r.report.fault.find("/dev/pts") == std::string::npos) {
            EXPECT_TRUE(molven.normal_screen_back());
        }
        return r;
    };
    const Run clean = run({});
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.capture, "\x1B@\x07");
    const long runs = sweep_calls(clean.report.counts, [&](const std::string& call, long nth) {
        const char* error = call == "open" || call == "openat" ? "EACCES" : "EIO";
        const Run r = run({"IO_FAULT_CALL=" + call, "IO_FAULT_NTH=" + std::to_string(nth),
                           std::string("IO_FAULT_ERRNO=") + error});
        if (!r.report.unreached) {
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
            // The printer gets the entry, or the part of it before the
            // failure, and a BEL only after all of it.
            EXPECT_TRUE(clean.capture.starts_with(r.capture)) << escape_bytes(r.capture);
        }
        return r.report;
    });
    RecordProperty("faulty_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 10);
}

// A command file that never ends (/dev/zero, a FIFO whose writer never
// stops) is refused once more than any command file could hold has come;
// one that never opens (a FIFO without a writer) is given up at Ctrl-C.
TEST(ReliabilityMolven, EndlessCommandFilesAreRefusedNeverASpin)
{
    Folder f;
    ASSERT_EQ(symlink("/dev/zero", f.dir.file("ZERO.KLM").c_str()), 0);
    ASSERT_EQ(mkfifo(f.dir.file("ENDLESS.KLM").c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        int fd = open(f.dir.file("ENDLESS.KLM").c_str(), O_WRONLY);
        static const char header[] = "KELMAR FILE: Endless\r\n";
        static const char line[] = "Reset=27,'@'\r\n";
        bool ok = fd >= 0 && write(fd, header, sizeof header - 1) > 0;
        while (ok)
            ok = write(fd, line, sizeof line - 1) > 0;
        _exit(0);
    }
    for (const char* name : {"ZERO.KLM", "ENDLESS.KLM"}) {
        SCOPED_TRACE(name);
        RunSpec spec;
        spec.program = program_path("molven");
        spec.args = {name};
        spec.cwd = f.dir.path();
        RunResult r = run_program(spec);
        EXPECT_EQ(r.status, 1);
        EXPECT_BYTES("MOLVEN - printer commands from a .KLM file\r\nFile " + std::string(name)
                         + " - not KELMAR file\r\n",
                     r.out);
    }
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, 0), writer);

    ASSERT_EQ(mkfifo(f.dir.file("SILENT.KLM").c_str(), 0600), 0);
    Molven molven({"SILENT"}, f.dir.path(), {});
    ASSERT_TRUE(molven.wait_for("MOLVEN - printer commands")) << escape_bytes(molven.out);
    molven.signal(SIGINT);
    EXPECT_EQ(molven.wait(), 255);
    EXPECT_TRUE(molven.modes_kept());
}

// A host name that the name service never answers: the pick gives up the
// lookup within its time limit, the pop-up and the status row say so, and
// Esc ends the run although the lookup still waits.
TEST(ReliabilityMolven, ANameThatIsNeverAnsweredGivesThePopUpInTime)
{
    Folder f;
    Molven molven({"TEST", "socket://printer.test"}, f.dir.path(),
                  {"LD_PRELOAD=" + program_path("../tests/libmolven_never_resolves.so"),
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(molven.wait_for(first_entry)) << escape_bytes(molven.out);
    molven.out.clear();
    molven.send("\r");
    EXPECT_TRUE(molven.wait_for("Printer not ready.")) << escape_bytes(molven.out);
    EXPECT_TRUE(molven.wait_for("LPT1 socket://printer.test: the name service gave no answer within 3 s"))
        << escape_bytes(molven.out);
    molven.close_popup_and_quit();
}

// Ctrl-C from outside (SIGINT; the terminal's own is a key) during a long
// send stops it and ends the run, status 255, the terminal given back.
TEST(ReliabilityMolven, InterruptDuringASendEndsTheRun)
{
    Folder f;
    write_file(f.dir.file("LONG.KLM"), "KELMAR FILE: Slow\r\nLong='" + std::string(200, 'x') + "'\r\n");
    Molven molven({"LONG"}, f.dir.path(), {"MOLVEN_LPT1=" + f.dir.file("capture")});
    ASSERT_TRUE(molven.wait_for("Long")) << escape_bytes(molven.out);
    molven.send("\r");
    ASSERT_TRUE(molven.wait_for("Sending Long")) << escape_bytes(molven.out);
    molven.signal(SIGINT);
    EXPECT_EQ(molven.wait(), 255) << escape_bytes(molven.out);
    EXPECT_TRUE(molven.modes_kept());
    EXPECT_TRUE(molven.normal_screen_back());
    const std::string sent = read_file(f.dir.file("capture"));
    EXPECT_LT(sent.size(), 201u);
    EXPECT_EQ(sent, std::string(sent.size(), 'x'));
}

// A file name in molven's lines is data: on a terminal its control bytes
// are shown as visible escapes, so that a name can never set the terminal's
// title or move its cursor.
TEST(ReliabilityMolven, NamesInItsLinesAreEscapedOnATerminal)
{
    const std::string name = "\x1B]0;owned\x07N";
    const std::string shown = "^[]0;owned^GN";
    struct Case {
        const char* what;
        bool exists;
        std::string line;
    } cases[] = {
        {"not found", false, "File " + shown + ".KLM not found."},
        {"not a command file", true, "File " + shown + ".KLM - not KELMAR file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        if (c.exists)
            write_file(f.dir.file(name + ".KLM"), "not a command file\r\n");
        Molven molven({name}, f.dir.path(), {});
        EXPECT_EQ(molven.wait(), 1);
        EXPECT_NE(molven.out.find(c.line), std::string::npos) << escape_bytes(molven.out);
        EXPECT_EQ(molven.out.find("\x1B]"), std::string::npos) << escape_bytes(molven.out);
    }
}

// A printer that closes the connection after the first byte of a send has
// lost the send: the rest never goes out on a new connection, the pop-up
// and the status row say so, and molven goes on.
TEST(ReliabilityMolven, APrinterThatClosesMidSendFailsTheSend)
{
    Folder f;
    LoopbackPrinter printer;
    Molven molven({"TEST", printer.address()}, f.dir.path(), {});
    ASSERT_TRUE(molven.wait_for(first_entry)) << escape_bytes(molven.out);
    molven.send("\r");
    ASSERT_GE(printer.accept_connection(), 0);
    EXPECT_BYTES("\x1B", printer.receive(1));
    printer.drop();
    EXPECT_TRUE(molven.wait_for("Printer not ready.")) << escape_bytes(molven.out);
    EXPECT_TRUE(molven.wait_for("LPT1 " + printer.address() + ": the printer closed the connection"))
        << escape_bytes(molven.out);
    // No connection was made for the rest of the entry.
    EXPECT_FALSE(printer.connection_waiting(0));
    molven.close_popup_and_quit();
}

// A capture file at the size limit (ulimit -f): the write fails with its
// reason, as any write error does, and the program goes on.
TEST(ReliabilityMolven, ACaptureFileAtTheSizeLimitFailsTheSendNotTheProgram)
{
    Folder f;
    constexpr rlim_t limit = 4096;
    write_file(f.dir.file("capture"), std::string(limit, 'x'));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    Molven molven({"TEST"}, f.dir.path(), {"MOLVEN_LPT1=" + f.dir.file("capture")});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(molven.wait_for(first_entry)) << escape_bytes(molven.out);
    molven.send("\r");
    EXPECT_TRUE(molven.wait_for("Printer not ready.")) << escape_bytes(molven.out);
    EXPECT_TRUE(molven.wait_for("LPT1 " + f.dir.file("capture") + ": File too large")) << escape_bytes(molven.out);
    molven.close_popup_and_quit();
    EXPECT_EQ(read_file(f.dir.file("capture")), std::string(limit, 'x'));
}

// An ending signal during a send waits for the entry's last byte; molven
// then ends by it and says on standard error what the printer got.
TEST(ReliabilityMolven, AnEndingSignalDuringASendWaitsForTheWholeEntry)
{
    for (int sig : {SIGHUP, SIGTERM, SIGPWR}) {
        SCOPED_TRACE(sig);
        Folder f;
        const std::string entry = "\x1B[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28m";
        write_file(f.dir.file("LONG.KLM"), "KELMAR FILE: Slow\r\nLong=27,'" + entry.substr(1) + "'\r\n");
        Molven molven({"LONG"}, f.dir.path(), {"MOLVEN_LPT1=" + f.dir.file("capture")});
        ASSERT_TRUE(molven.wait_for("Long")) << escape_bytes(molven.out);
        molven.send("\r");
        ASSERT_TRUE(molven.wait_for("Sending Long")) << escape_bytes(molven.out);
        molven.signal(sig);
        EXPECT_EQ(molven.wait(), 128 + sig);
        EXPECT_EQ(read_file(f.dir.file("capture")), entry + "\x07");
        const std::string n = std::to_string(entry.size());
        EXPECT_NE(molven.out.find("molven: ended by SIG" + std::string(sigabbrev_np(sig)) + ": " + n + " of " + n
                                  + " bytes of Long went to LPT1 " + f.dir.file("capture")),
                  std::string::npos)
            << escape_bytes(molven.out);
        EXPECT_TRUE(molven.modes_kept());
        EXPECT_TRUE(molven.normal_screen_back());
    }
}
