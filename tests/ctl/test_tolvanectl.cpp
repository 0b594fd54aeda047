// tolvanectl end to end: the real program on a pty (the test plays the card on the master,
// or the simulated card does), in a temporary prefix: the bytes each command puts on the
// line, usage and help, what the card answers, standard output, text from a file, and no
// display needed. Listening, ports, settings and the remembered state are in
// test_tolvanectl_*.cpp.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/pty.h"

#include "ctl_fixture.h"

using namespace ctltest;

namespace {

// --- bytes on the line -------------------------------------------------------------------

TEST_F(CtlTest, EachCommandPutsItsExactBytesOnTheLine) {
    // Bytes is what must arrive at the card between the previous marker frame and the next one,
    // with nothing before or after it.
    struct Case {
        std::vector<std::string> Args;
        std::string Bytes;
    };
    // Relay n is sent as bit n-1 alone, so relay 3 gives 0x04 whatever was on before. The frames
    // carry an explicit length because "C\x00" read as a C string would end after the C. The
    // literal with the umlaut is split before its "e", which is a hex digit and would otherwise
    // become part of the escape \x9F. After "--", the word "-n" is text and no longer an option.
    const Case cases[] = {
        {{"relay", "1"}, std::string("C\x01", 2)},
        {{"relay", "2"}, std::string("C\x02", 2)},
        {{"relay", "3"}, std::string("C\x04", 2)},
        {{"relay", "4"}, std::string("C\x08", 2)},
        {{"all-off"}, std::string("C\x00", 2)},
        {{"all-on"}, std::string("C\xFF", 2)},
        {{"mask", "0"}, std::string("C\x00", 2)},
        {{"mask", "0x00"}, std::string("C\x00", 2)},
        {{"mask", "255"}, std::string("C\xFF", 2)},
        {{"mask", "0xFF"}, std::string("C\xFF", 2)},
        {{"mask", "0x5a"}, std::string("C\x5A", 2)},
        {{"mask", "165"}, std::string("C\xA5", 2)},
        {{"send", "hello"}, "hello\r\n"},
        {{"send", "-n", "hello"}, "hello"},
        {{"send", "hello", "--no-newline"}, "hello"},
        {{"send", "Gr\xC3\xBC\xC3\x9F"
                  "e \xFF\x01"},
         "Gr\xC3\xBC\xC3\x9F"
         "e \xFF\x01\r\n"},
        {{"send", "--", "-n"}, "-n\r\n"},
        {{"send", ""}, "\r\n"},
        {{"send", "-n", ""}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.Args;
        // Put before the command, which also shows that options are accepted there. With no wait,
        // the cases don't each sit through the default time for an answer that nobody sends.
        args.insert(args.begin(), {"--wait", "0"});
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << c.Args[0] << ": " << r.Err;
        // Every byte went out before the program ended (closing discards what is queued).
        EXPECT_EQ(Hex(LineUpToMarker()), Hex(c.Bytes)) << c.Args[0] << " " << c.Args.back();
        // The card here is the bare pty, and the test writes no answer to it, so any output would
        // be tolvanectl's own.
        EXPECT_EQ(r.Out, "");
    }
}

TEST_F(CtlTest, BadArgumentsGiveTwoAndNothingOnTheLine) {
    // Many cases sit just beyond a limit: relays 0 and 5 around 1 to 4, mask 256 after 255, "9"
    // data bits. 0x0F0 is 240 and would fit a byte, yet it is refused for its third digit.
    // 3000000000 is above 2147483647, the largest signed 32-bit number. The later groups use valid
    // words with an option that the command does not take, or leave out one that another option
    // needs.
    const std::vector<std::string> cases[] = {
        {},
        {"relay"},
        {"relay", "0"},
        {"relay", "5"},
        {"relay", "1", "2"},
        {"relay", "x"},
        {"mask", "256"},
        {"mask", "-1"},
        {"mask", "0x100"},
        {"mask", "12a"},
        {"switch", "1"},
        {"all-on", "1"},
        {"send"},
        {"relay", "1", "-n"},
        {"relay", "1", "--wait"},
        {"relay", "1", "--wait", "-5"},
        {"relay", "1", "--wait", "soon"},
        {"relay", "1", "--for", "1"},
        {"listen", "--for", "x"},
        {"--baud", "0", "relay", "1"},
        {"--baud", "-9600", "relay", "1"},
        {"--baud", "0x2580", "relay", "1"},
        {"--baud", "96k", "relay", "1"},
        {"--baud", "3000000000", "relay", "1"},
        {"--data-bits", "9", "relay", "1"},
        {"--stop-bits", "3", "relay", "1"},
        {"--parity", "Sometimes", "relay", "1"},
        {"--flow", "RTS", "relay", "1"},
        {"--port", "", "relay", "1"},
        {"--colour", "relay", "1"},
        // One rule per kind of number.
        {"relay", "1", "--wait", "0x200"},
        {"relay", "1", "--wait", "1e3"},
        {"relay", "1", "--wait", "+200"},
        {"relay", "01x"},
        {"relay", "+1"},
        {"listen", "--for", "0x1"},
        {"listen", "--for", "1."},
        {"listen", "--for", ".5"},
        {"listen", "--for", "1e3"},
        {"listen", "--for", "2m"},
        {"mask", "0x0F0"},
        {"mask", "0x"},
        {"mask", "+5"},
        {"--assume", "256", "on", "1"},
        {"--assume", "0x1FF", "on", "1"},
        // The relay commands' own words.
        {"on"},
        {"on", "5"},
        {"off", "0"},
        {"toggle", "1", "x"},
        {"pulse", "1"},
        {"pulse", "1", "500"},
        {"pulse", "1", "0ms"},
        {"pulse", "5", "1s"},
        {"pulse", "1", "1h"},
        {"state", "1"},
        {"send", "-n"},
        {"send", "--file", "x", "y"},
        {"link", "COM3"},
        {"unlink"},
        {"link", "LPT1", "/dev/null"},
        {"link", "COM7", "http://x:1"},
        {"link", "COM7", "dev/ttyUSB0"},
        {"unlink", "LPT1"},
        // cycle's own words and options.
        {"cycle"},
        {"cycle", "5"},
        {"cycle", "1", "--off", "0ms"},
        {"cycle", "1", "--off", "2"},
        {"cycle", "1", "--console", "COM5"},
        {"cycle", "1", "--expect", "login:"},
        {"cycle", "1", "--console", "COM5", "--expect", "(unclosed"},
        {"cycle", "1", "--timeout", "5s"},
        {"cycle", "1", "--hex"},
        {"cycle", "1", "--json"},
        {"cycle", "1", "--console", "COM5", "--expect", "x", "--console-baud", "12345"},
        {"cycle", "1", "--console", "COM5", "--expect", "x", "--json", "--hex"},
        {"--normally-closed", "on", "1"},
        {"--console", "COM5", "listen"},
        // --json where a command has it, and with nothing it would change.
        {"--json", "relay", "1"},
        {"--json", "send", "x"},
        {"--json", "-t", "listen"},
        // Confirmation maps.
        {"--confirm", "1=XYZ", "on", "1"},
        {"--confirm", "5=CTS", "on", "1"},
        {"--confirm", "1=CTS,1=DSR", "on", "1"},
        {"--confirm", "1CTS", "on", "1"},
        {"--confirm-wait", "soon", "on", "1"},
        {"--confirm", "1=CTS", "send", "x"},
        {"--check", "on", "1"},
        {"state", "--check", "--json"},
        {"state", "--confirm", "1=CTS"},
        // Options the command does not use are refused.
        {"--assume", "0", "relay", "1"},
        {"-t", "relay", "1"},
        {"--hex", "send", "x"},
        {"--reconnect", "all-on"},
        {"--all", "settings"},
        {"--force", "on", "1"},
        {"--baud", "9600", "state"},
        {"--wait", "10", "listen"},
        {"--wait", "10", "ports"},
        {"-p", "COM3", "ports"},
        {"--file", "x", "relay", "1"},
        {"-n", "listen"},
        {"--baud", "9600", "link", "COM3", "/dev/null"},
        {"-x", "relay", "1"},
        {"-p"},
    };
    for (const auto& args : cases) {
        std::string shown;
        // Quoted one by one, so that an empty argument or one with a space can be recognised in a
        // failure message.
        for (const auto& a : args)
            shown += "'" + a + "' ";
        const Result r = RunToEnd(kCtl, args);
        // Two is for a command line that is wrong in itself; failures while running, such as a
        // file that can't be read, end with 1.
        EXPECT_EQ(r.Status, 2) << shown << r.Err;
        EXPECT_EQ(r.Out, "") << shown;
        // One line of hint, after the program's name.
        EXPECT_EQ(r.Err.rfind("tolvanectl: ", 0), 0u) << shown << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << shown << r.Err;
    }
    // One look after the loop is enough: bytes sent by any of the cases would still be queued
    // ahead of the marker frame.
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, ACommandsHelpShowsItsOwnUsageAndOptions) {
    struct Case {
        std::vector<std::string> Args;
        std::string Usage;
        // Has lists texts the help must contain, HasNot texts that belong to other commands and
        // must be left out.
        std::vector<std::string> Has, HasNot;
    };
    // Help is asked for after the command, before it, and after a complete "relay 1", and must win
    // each time. Most option names carry the two leading spaces of the option list, so that a
    // mention in running text does not count. For listen, "--wait" stands without them and must
    // not appear anywhere.
    const Case cases[] = {
        {{"cycle", "--help"},
         "Usage: tolvanectl cycle [OPTIONS] N [N...]\n",
         {"  --console PORT", "  --expect REGEX", "  --normally-closed", "  --json"},
         {"  --all", "  --file", "  --reconnect"}},
        {{"--help", "link"},
         "Usage: tolvanectl link [OPTIONS] COMn TARGET\n",
         {"  --force"},
         {"  --port", "  --json"}},
        {{"relay", "1", "-h"},
         "Usage: tolvanectl relay [OPTIONS] N\n",
         {"-w, --wait"},
         {"  --assume", "  --hex"}},
        {{"listen", "--help"},
         "Usage: tolvanectl listen [OPTIONS]\n",
         {"  --reconnect", "  --json", "  --for"},
         {"--wait"}},
        {{"unlink", "--help"}, "Usage: tolvanectl unlink COMn\n", {"-h, --help"}, {"--port"}},
    };
    for (const Case& c : cases) {
        const Result r = RunToEnd(kCtl, c.Args);
        EXPECT_EQ(r.Status, 0) << c.Args[0];
        EXPECT_EQ(r.Out.rfind(c.Usage, 0), 0u) << r.Out;
        for (const std::string& h : c.Has)
            EXPECT_NE(r.Out.find(h), std::string::npos) << h << " in\n" << r.Out;
        for (const std::string& h : c.HasNot)
            EXPECT_EQ(r.Out.find(h), std::string::npos) << h << " in\n" << r.Out;
    }
    // "relay 1 -h" is a complete command apart from the -h, so this shows that asking for help
    // keeps the frame from being sent.
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, HelpAndVersionTouchNoPort) {
    Result r = RunToEnd(kCtl, {"--help"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Usage: tolvanectl"), std::string::npos) << r.Out;
    // The relay command is complete here as well; --version must take its place, not follow it.
    r = RunToEnd(kCtl, {"relay", "1", "--version"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.rfind("tolvanectl ", 0), 0u) << r.Out;
    // Short forms, bundled where they take no value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-nh", "send", "x"}, {"-V", "relay", "1"}}) {
        // "-nh" bundles send's -n with -h, and the help is shown although a text to send is given
        // too.
        r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << args[0] << r.Err;
        EXPECT_FALSE(r.Out.empty()) << args[0];
    }
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, TheSimulatedCardNamesItselfInItsHelpAndVersion) {
    // As installed, and as built.
    const fs::path installed = prefix_.Root() / "tolvane-relaycard";
    // The link leads to the same binary, so the different names expected below can come only from
    // the name the program was started by.
    fs::create_symlink(kCard, installed);
    struct Case {
        std::string Program, Name;
        std::vector<std::string> Args;
        int Status;
        std::string Out, Err; // what each starts with
    };
    // A wrong option ends with 2 and puts the usage on standard error, while --help puts it on
    // standard output.
    const Case cases[] = {
        {installed.string(), "tolvane-relaycard", {"--help"}, 0, "usage: tolvane-relaycard ", ""},
        {kCard, "relaycard", {"--help"}, 0, "usage: relaycard ", ""},
        {installed.string(), "tolvane-relaycard", {"--version"}, 0, "tolvane-relaycard 0.", ""},
        {installed.string(), "tolvane-relaycard", {"--bogus"}, 2, "", "usage: tolvane-relaycard "},
        {kCard, "relaycard", {"--port", "lpt1"}, 2, "", "usage: relaycard "},
    };
    for (const Case& c : cases) {
        const Result r = RunToEnd(c.Program, c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Name << " " << c.Args[0] << r.Err;
        // Each text starts with an empty string, so an empty Out or Err accepts anything here. For
        // the successful cases the check below closes that gap for standard error.
        EXPECT_EQ(r.Out.rfind(c.Out, 0), 0u) << r.Out;
        EXPECT_EQ(r.Err.rfind(c.Err, 0), 0u) << r.Err;
        if (c.Status == 0) {
            EXPECT_EQ(r.Err, "");
        }
    }
}

// --- what the card answers ---------------------------------------------------------------

TEST_F(CtlTest, TheAnswerReachesStandardOutputByteForByte) {
    std::string answer;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
    for (int b = 0; b < 256; ++b)
        answer += static_cast<char>(b);
    // After all the byte values come both kinds of line end and a lone 0xC3, the first byte of a
    // two-byte UTF-8 character. Output that waited for the second byte, or replaced the first,
    // would differ here.
    answer += "\r\nOK\n\xC3";
    Process p(kCtl, {"relay", "2", "--wait", "1000"});
    // The frame's arrival shows that tolvanectl has opened the line and made its settings. An
    // answer written earlier could be changed by the pty's line editing.
    ASSERT_EQ(Hex(Line(2)), Hex(std::string("C\x02", 2)));
    card_.Write(answer);
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    // Compared as hex, so that a difference in control bytes can be read in the message.
    EXPECT_EQ(Hex(p.Out()), Hex(answer));
}

TEST_F(CtlTest, WaitEndsOnceTheLineHasBeenQuietThatLong) {
    // The card keeps answering, each part as soon as the previous one is out, for three
    // times the wait: every arrival starts the wait again, so all of it comes out, and the
    // program ends only once the line has been quiet for the whole wait.
    Process p(kCtl, {"relay", "1", "--wait", "300"});
    // The clock starts after the frame has come, so the time the program needs to start is not
    // counted as part of the answer.
    ASSERT_EQ(Line(2).size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    std::string sent;
    // 900 ms is three times the 300 ms wait. A wait that was counted once from the frame, and not
    // restarted by each arrival, would end the program well inside this loop.
    for (int n = 0; std::chrono::steady_clock::now() - start < 900ms; ++n) {
        const std::string part = std::to_string(n) + ";";
        card_.Write(part);
        sent += part;
        // Comparing sizes makes the test go on as soon as the part is out. The pause between two
        // parts is therefore one round trip and not a fixed sleep, which keeps it short of the 300
        // ms.
        ASSERT_TRUE(p.ReadUntil([&](const std::string& O) { return O.size() == sent.size(); }))
            << "ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms into the answer, after " << p.Out().size() << " bytes";
    }
    const auto last = std::chrono::steady_clock::now();
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    const auto end = std::chrono::steady_clock::now();
    // EXPECT_TRUE instead of EXPECT_EQ, because the joined parts can be long and would fill the
    // log on a failure.
    EXPECT_TRUE(p.Out() == sent);
    // The wait starts when the program has the last part, a moment before the test sees it.
    EXPECT_GE(end - last, 250ms);
    // Loose on purpose of a busy machine: it tells a run that ends from one that keeps waiting,
    // and does not measure the wait.
    EXPECT_LT(end - last, 10s);
}

TEST_F(CtlTest, WaitZeroDoesNotWaitForTheAnswer) {
    // The simulated card takes com4, beside the fixture's own pty card, which is the one that
    // commands without --port reach in these tests.
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    // Until "ready" is printed the port may not be linked yet, and tolvanectl could fail to open
    // it.
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    // The simulated card answers at once; without waiting nothing of it is read.
    const Result r = RunToEnd(kCtl, {"--port", "COM4", "relay", "2", "--wait", "0"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    // The default wait does read it.
    const Result waited = RunToEnd(kCtl, {"--port", "COM4", "relay", "3"});
    EXPECT_EQ(waited.Status, 0) << waited.Err;
    // Relay 3 is bit 2, so the card reports the frame as 04.
    EXPECT_NE(waited.Out.find("OK C 04"), std::string::npos) << waited.Out;
    // A lower bound on the default wait: the program can't end before the line has been quiet for
    // that long, however fast the card answers.
    EXPECT_GE(waited.Took, 200ms);
}

TEST_F(CtlTest, TheSimulatedCardSwitchesAndAnswers) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    const Result r = RunToEnd(kCtl, {"--port", "com4", "relay", "2"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("OK C 02", 0), 0u) << r.Out;
    // The card's own output is checked besides its answer, which shows that the relay was switched
    // and not merely acknowledged.
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("2=on") != O.npos; }))
        << card.Out();
    const Result text = RunToEnd(kCtl, {"--port", "com4", "send", "ping"});
    // The line end added by send closes the text for the card, and the echo comes back with one of
    // its own. The whole output is compared, so leftovers of the earlier answer would show up.
    EXPECT_EQ(text.Out, "ECHO ping\r\n") << Hex(text.Out);
}

// --- no display --------------------------------------------------------------------------

TEST_F(CtlTest, RunsWithoutADisplayAndLinksNoToolkit) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    // The last argument names the variables through which X11, Wayland and Qt programs find their
    // display or platform.
    const Result r = RunToEnd(kCtl, {"--port", "com4", "relay", "1"},
                              {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("OK C 01", 0), 0u) << r.Out;

    // ldd lists the libraries that are pulled in by other libraries too, so a toolkit that came in
    // indirectly would also be found.
    const Result ldd = RunToEnd("/usr/bin/ldd", {kCtl});
    ASSERT_EQ(ldd.Status, 0) << ldd.Err;
    // Beginnings of names, matched anywhere in the list: "libX" covers libX11 and libXext alike.
    for (const char* library : {"libQt", "libX", "libxcb", "libwayland", "libGL"})
        EXPECT_EQ(ldd.Out.find(library), std::string::npos) << library << " in\n" << ldd.Out;
}

// --- standard output ---------------------------------------------------------------------

// Runs tolvanectl through the shell, for redirections.
Result Shell(const std::string& Script) {
    // The status is that of the script. Callers begin it with exec, so that the shell is replaced
    // and the status is tolvanectl's.
    return RunToEnd("/bin/sh", {"-c", Script});
}

// Makes one shell word of any text. Inside single quotes the shell treats nothing as special
// except the closing quote, so a quote in the text closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& Word) {
    std::string q = "'";
    for (char c : Word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST_F(CtlTest, AFailedWriteToStandardOutputEndsTheRunWithOne) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    // Commands that need no port, and commands that print a card's answer or the state, since each
    // of these has output that can fail to be written. They stay unquoted below so that the shell
    // splits them into words.
    const std::string cases[] = {
        "--help",          "--version",       "settings",      "ports",
        "-p COM4 relay 1", "-p COM4 send hi", "-p COM4 state", "-p COM4 --assume 0 pulse 1 10ms",
    };
    for (const std::string& args : cases) {
        // Writes to /dev/full fail with "no space left on device", the way a full disk does.
        const Result r = Shell("exec " + Quote(kCtl) + " " + args + " > /dev/full");
        EXPECT_EQ(r.Status, 1) << args << ": " << r.Err;
        EXPECT_NE(r.Err.find("tolvanectl: standard output: "), std::string::npos) << args << r.Err;
    }
    // listen ends at the first write that fails.
    Process listen("/bin/sh", {"-c", "exec " + Quote(kCtl) + " listen > /dev/full"});
    // Holding the port is not enough here: the text must be sent after the settings are made, or
    // the pty's line editing would keep it back until a line end.
    ASSERT_TRUE(WaitSettled(listen, card_, 9600));
    card_.Write("lost");
    EXPECT_EQ(listen.Wait(), 1);
    EXPECT_NE(listen.Err().find("tolvanectl: standard output: "), std::string::npos)
        << listen.Err();
}

TEST_F(CtlTest, ListenIntoAClosedPipeWithSigpipeIgnoredStopsAtOnce) {
    // Standard output is a pipe whose reader has gone; SIGPIPE ignored, as a parent that
    // ignores it leaves it, so the write fails with EPIPE instead of ending the process.
    const fs::path fifo = prefix_.Root() / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the reading end open at once though nobody writes yet. O_CLOEXEC keeps it
    // out of the child, which would otherwise hold a reader itself, and the pipe would not be dead
    // after the close below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // An ignored signal stays ignored across exec, so tolvanectl starts with SIGPIPE ignored.
    Process p("/bin/sh",
              {"-c", "trap '' PIPE; exec " + Quote(kCtl) + " listen > " + Quote(fifo.string())});
    // The shell opens the pipe for writing before it runs tolvanectl, and that open needs a
    // reader. Once the port is held the redirection is done and the reader can be closed; closing
    // it sooner could leave the shell blocked.
    ASSERT_TRUE(WaitHeld(p));
    ::close(reader);
    // Each part the card sends is a write into the dead pipe; the first one ends the run.
    bool ended = false;
    // There is no output to watch, so the port being released stands for the end of the run. At
    // 100 ms a try, this gives up after about 10 s.
    for (int n = 0; n < 100 && !ended; ++n) {
        card_.Write("x");
        ended = p.ReadUntil([&](const std::string&) { return !card_.SlaveHeldOpen(); }, 100);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Err(), ""); // quietly, as other tools end in a closed pipe
}

// --- send from a file --------------------------------------------------------------------

TEST_F(CtlTest, SendTakesItsTextFromStandardInputOrAFile) {
    std::string big;
    // The literal has 30 characters and its closing NUL, 31 bytes in all, so i % 31 stays inside
    // it and takes that NUL too. The text thus holds line ends, NULs and 0xFF, and at 200,000
    // bytes it is far more than a pty buffers at once.
    for (int i = 0; i < 200'000; ++i)
        big += static_cast<char>("abcdefghijklmnopqrstuvwxyz\r\n\0\xff"[i % 31]);
    const fs::path file = prefix_.Root() / "text.bin";
    support::WriteFile(file, big);
    // The length of 7 keeps "two", which would be lost if the text ended at the NUL.
    support::WriteFile(prefix_.Root() / "short.txt", std::string("one\0two", 7));
    struct Case {
        std::string Args;
        std::string Bytes;
    };
    // "-" stands for standard input and --file names a file. Both get the closing line end unless
    // -n is given, so empty input still sends "\r\n".
    const Case cases[] = {
        {"send - < " + Quote(file.string()), big + "\r\n"},
        {"send -n - < " + Quote(file.string()), big},
        {"send --file " + Quote(file.string()), big + "\r\n"},
        {"send -n --file=" + Quote((prefix_.Root() / "short.txt").string()),
         std::string("one\0two", 7)},
        {"send - < /dev/null", "\r\n"},
    };
    for (const Case& c : cases) {
        // Read as the card reads: until every byte came.
        Process p("/bin/sh", {"-c", "exec " + Quote(kCtl) + " -w 0 " + c.Args});
        // Read while the program is still running: a pty takes only so much until the master
        // reads, and a program that was waited for first would never finish the large text.
        const std::string got = Line(c.Bytes.size());
        EXPECT_EQ(p.Wait(), 0) << c.Args << p.Err();
        EXPECT_EQ(got.size(), c.Bytes.size()) << c.Args;
        // Compared without printing, as a failure would otherwise put 200,000 bytes into the log.
        // The size is checked on its own above, to tell missing bytes from changed ones.
        EXPECT_TRUE(got == c.Bytes) << c.Args << ": " << got.size() << " bytes";
    }
    const Result missing = RunToEnd(kCtl, {"send", "--file", (prefix_.Root() / "none").string()});
    // The command line is well formed and the file turns out to be missing while running, hence 1
    // and not 2.
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("cannot be read"), std::string::npos) << missing.Err;
    // Covers two things: the missing file led to no bytes, not even a line end, and none of the
    // cases sent more than was read for it.
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

} // namespace
