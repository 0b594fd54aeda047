/*
 * Drives real serial ports made from pty pairs: SerialDevice opens the slave end through a COM
 * link in a temporary prefix, and the card object holds the master end and looks at what arrived
 * there. The tests go from finding and holding a port, through its settings, to transfers, event
 * waits and purging. A setting is checked twice over, by the code SetState returns and by the
 * termios or speed the pty then shows, since either alone could hide a half-applied change. Where
 * one thread must act during another's wait, it first waits until that thread sleeps in poll, so
 * the order does not rest on delays.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/devicemap.h"
#include "platform/os/serial/serial.h"
#include "platform/os/serial/serial_posix.h"
#include "platform/os/serial/termios2_posix.h"
#include "support/pty.h"
#include "support/threads.h"
#include "support/watchdog.h"

namespace {

using os::SerialDevice;
using support::PtyCard;
using support::TempPrefix;

// The span only points at the caller's characters, so the string must outlive the call it is
// passed to. A plain literal ends at its first NUL on the way to string_view; data with a NUL
// inside has to come as a std::string built with an explicit length.
std::span<const std::byte> Bytes(std::string_view S) {
    return std::as_bytes(std::span(S.data(), S.size()));
}

// Each test gets a fresh prefix and a fresh pty, so links, settings and unread bytes from one test
// cannot reach the next.
class SerialTest : public ::testing::Test {
protected:
    // Must stay declared before card_, which is built from it: members are constructed in this
    // order and destroyed in reverse, so the card goes while its prefix still exists.
    TempPrefix prefix_;
    PtyCard card_{prefix_};

    // Opens the fixture's card and applies the default settings, so tests start from a known raw
    // 9600 8N1 line. A failure is recorded with EXPECT, which does not end the test, and a failed
    // open returns null; callers therefore check the pointer before using it.
    std::unique_ptr<SerialDevice> OpenCom3() {
        std::unique_ptr<SerialDevice> dev;
        EXPECT_EQ(SerialDevice::Open("\\\\.\\Com3", dev), 0u);
        if (dev) {
            EXPECT_EQ(dev->SetState(os::LineSettings{}), 0u);
        }
        return dev;
    }
};

TEST_F(SerialTest, NamesThatAreNoPresentComPortAreMissing) {
    std::filesystem::create_directory(prefix_.Root() / "adir");
    // com5 leads to a directory, com6 to nothing, and com8 to a character device that is no
    // terminal: three ways for a link to exist without a port behind it.
    std::filesystem::create_symlink(prefix_.Root() / "adir", prefix_.DosDevices() / "com5");
    std::filesystem::create_symlink(prefix_.Root() / "gone", prefix_.DosDevices() / "com6");
    std::filesystem::create_symlink("/dev/null", prefix_.DosDevices() / "com8");
    const char* names[] = {"COM200", "LPT1", "COM",  "COM0",    "COM03",     "COM3x",
                           "",       "com5", "com6", "\\\\.\\", "/dev/ptmx", "com8"};
    for (const char* name : names) {
        std::unique_ptr<SerialDevice> dev;
        EXPECT_EQ(SerialDevice::Open(name, dev), os::kErrorFileNotFound) << name;
        EXPECT_FALSE(dev) << name;
    }
    // Names such as COM03 and COM3x come close to the card's own COM3. A lenient parser that took
    // one of them for it would have opened the slave.
    EXPECT_FALSE(card_.SlaveHeldOpen());
}

TEST_F(SerialTest, LinkToARegularFileIsMissingAndTheFileIsUntouched) {
    const auto file = prefix_.Root() / "notes.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the first stat sees its final size and time.
    std::ofstream(file) << "keep me";
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::filesystem::create_symlink(file, prefix_.DosDevices() / "com4");

    std::unique_ptr<SerialDevice> dev;
    EXPECT_EQ(SerialDevice::Open("COM4", dev), os::kErrorFileNotFound);

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    // The size alone would miss a write of equal length; the modification time, down to the
    // nanosecond, shows that too.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "keep me");
}

TEST_F(SerialTest, NameMatchesInAnyLetterCaseWithOrWithoutDevicePrefix) {
    PtyCard upper(prefix_, "COM7");
    for (const char* name : {"com7", "COM7", "\\\\.\\cOm7"}) {
        std::unique_ptr<SerialDevice> dev;
        EXPECT_EQ(SerialDevice::Open(name, dev), 0u) << name;
        EXPECT_TRUE(upper.SlaveHeldOpen()) << name;
        // Closing must release the device before the next round, since a port still held would be
        // denied to the next spelling of the same name.
        dev.reset();
        EXPECT_FALSE(upper.SlaveHeldOpen()) << name;
    }
    std::string path;
    EXPECT_EQ(os::ResolvePort("\\\\.\\COM3", path), 0u);
    EXPECT_EQ(path, card_.SlavePath());
}

TEST_F(SerialTest, PresentPortsListOnlyLinksToATerminal) {
    std::filesystem::create_symlink(prefix_.Root() / "gone", prefix_.DosDevices() / "com9");
    const auto ports = os::PresentPorts();
    auto it = std::find_if(ports.begin(), ports.end(),
                           [](const os::PresentPort& p) { return p.Name == "COM3"; });
    ASSERT_NE(it, ports.end());
    EXPECT_EQ(it->DevicePath, card_.SlavePath());
    EXPECT_TRUE(std::none_of(ports.begin(), ports.end(),
                             [](const os::PresentPort& p) { return p.Name == "COM9"; }));
}

// Both opens come from one process here, so the denial cannot rest on a lock that only keeps other
// processes out.
TEST_F(SerialTest, SecondOpenIsDeniedUntilTheFirstCloses) {
    auto first = OpenCom3();
    ASSERT_TRUE(first);
    std::unique_ptr<SerialDevice> second;
    EXPECT_EQ(SerialDevice::Open("COM3", second), os::kErrorAccessDenied);
    EXPECT_FALSE(second);
    first.reset();
    EXPECT_EQ(SerialDevice::Open("COM3", second), 0u);
}

TEST_F(SerialTest, PortHeldByAnotherProcessIsDenied) {
    // Two pipes, one for each direction: the child reports 'y' or 'n' on toParent once it has
    // tried the open, then blocks on toChild and keeps the port until the parent writes a byte.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<SerialDevice> dev;
        const char ok = SerialDevice::Open("COM3", dev) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(toParent[1], &ok, 1);
        char c;
        [[maybe_unused]] auto r = ::read(toChild[0], &c, 1); // hold until told
        // _exit skips destructors and exit handlers, so the child does not tear down the prefix
        // and card it shares with the parent. The kernel closes its descriptors, which is what
        // lets go of the port.
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried its open; without this the parent could get to the port
    // first.
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    std::unique_ptr<SerialDevice> dev;
    EXPECT_EQ(SerialDevice::Open("COM3", dev), os::kErrorAccessDenied);
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    // The child must be gone before the port is tried again: once it has been waited for, its
    // descriptors are closed. Without the wait the open below would race with the exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(SerialDevice::Open("COM3", dev), 0u);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
}

TEST_F(SerialTest, DefaultSettingsGiveRaw9600WithoutHandshake) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    const termios t = card_.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);
    // Starts at a value other than the expected 0, so a call that succeeded without writing the
    // status would show.
    std::uint32_t status = 0xFFFF;
    EXPECT_EQ(dev->ModemStatus(status), 0u);
    EXPECT_EQ(status, 0u);
}

// CflagSet and CflagClear name only the bits a case cares about. IflagSet is compared with IXON
// and IXOFF together, so 0 there demands that both are off.
struct LineCase {
    const char* Name;
    os::LineSettings Settings;
    tcflag_t CflagSet;   // must be set on the slave
    tcflag_t CflagClear; // must be clear on the slave
    tcflag_t IflagSet;
};

// Starts from the defaults and changes only what the case names. It takes a plain function
// pointer, so the lambdas passed to it cannot capture anything.
os::LineSettings With(void (*Change)(os::LineSettings&)) {
    os::LineSettings s;
    Change(s);
    return s;
}

// What a pty keeps: stop bits, flow control and its characters.
const LineCase kLineCases[] = {
    {"two stop", With([](auto& s) { s.StopBits = os::StopBits::Two; }), CSTOPB, 0, 0},
    {"cts", With([](auto& s) { s.OutxCtsFlow = true; }), CRTSCTS, 0, 0},
    {"rts hs", With([](auto& s) { s.Rts = os::RtsControl::Handshake; }), CRTSCTS, 0, 0},
    {"rts on", With([](auto& s) { s.Rts = os::RtsControl::Enable; }), 0, CRTSCTS, 0},
    {"xon out", With([](auto& s) { s.OutX = true; }), 0, CRTSCTS, IXON},
    {"xon in", With([](auto& s) { s.InX = true; }), 0, CRTSCTS, IXOFF},
};

TEST_F(SerialTest, LineSettingsReachTheSlave) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    // The cases run one after another on the same open port, so each must also undo the last. For
    // example, "cts" follows "two stop", and the CSTOPB check below fails if the second stop bit
    // stayed on.
    for (const auto& c : kLineCases) {
        ASSERT_EQ(dev->SetState(c.Settings), 0u) << c.Name;
        const termios t = card_.SlaveTermios();
        EXPECT_EQ(t.c_cflag & c.CflagSet, c.CflagSet) << c.Name;
        EXPECT_EQ(t.c_cflag & c.CflagClear, 0u) << c.Name;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.IflagSet) << c.Name;
        if (c.CflagSet != CSTOPB) {
            EXPECT_FALSE(t.c_cflag & CSTOPB) << c.Name;
        }
    }
    os::LineSettings x;
    x.OutX = x.InX = true;
    // Gives 0x31 and 0x33, the characters '1' and '3', which differ from the defaults 17 and 19,
    // so the check cannot pass on values left from before.
    x.XonChar = 0x11 + 0x20;
    x.XoffChar = 0x13 + 0x20;
    ASSERT_EQ(dev->SetState(x), 0u);
    EXPECT_EQ(card_.SlaveTermios().c_cc[VSTART], 0x31);
    EXPECT_EQ(card_.SlaveTermios().c_cc[VSTOP], 0x33);
    EXPECT_EQ(dev->State().XonChar, 0x31);
}

// A pty forces CS8 and drops PARENB, so data bits, parity and 1.5 stop bits show only in
// the computed termios.
TEST(MakeTermios, DataBitsParityAndStopBits) {
    struct Case {
        const char* Name;
        std::uint8_t Bits;
        os::Parity Parity;
        os::StopBits Stop;
        // Compared for equality over all of these bits, so a stray one fails as well. Mark and
        // space both use CMSPAR and differ only in PARODD, which is set for mark.
        tcflag_t Cflag; // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB as computed
    };
    const Case cases[] = {
        {"5 even", 5, os::Parity::Even, os::StopBits::One, CS5 | PARENB},
        {"6 odd", 6, os::Parity::Odd, os::StopBits::One, CS6 | PARENB | PARODD},
        {"7 mark", 7, os::Parity::Mark, os::StopBits::One, CS7 | PARENB | PARODD | CMSPAR},
        {"8 space", 8, os::Parity::Space, os::StopBits::One, CS8 | PARENB | CMSPAR},
        {"8 none two stop", 8, os::Parity::None, os::StopBits::Two, CS8 | CSTOPB},
        {"5 none 1.5 stop", 5, os::Parity::None, os::StopBits::OneHalf, CS5 | CSTOPB},
    };
    for (const Case& c : cases) {
        os::LineSettings s;
        s.ByteSize = c.Bits;
        s.Parity = c.Parity;
        s.StopBits = c.Stop;
        s.ParityCheck = true;
        termios t{};
        // The structure starts out dirty, in cooked mode and with old parity bits, because
        // MakeTermios has to clear what the settings do not ask for and not merely add flags.
        t.c_iflag = ICRNL | IXON;
        t.c_lflag = ICANON | ECHO;
        t.c_cflag = PARODD | CMSPAR; // left from an earlier setting
        // Starts true so that the call has to write false: the default rate, 9600, has a termios
        // constant and needs no arbitrary speed.
        bool arbitrary = true;
        os::MakeTermios(s, t, arbitrary);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.Cflag) << c.Name;
        // ParityCheck is on in every case, but input checking is expected only where there is a
        // parity to check; the two cases with Parity::None must leave INPCK off.
        EXPECT_EQ(bool(t.c_iflag & INPCK), c.Parity != os::Parity::None) << c.Name;
        EXPECT_FALSE(t.c_iflag & (PARMRK | ICRNL | IXON)) << c.Name;
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO)) << c.Name;
        EXPECT_FALSE(arbitrary) << c.Name;
        EXPECT_EQ(os::CheckSettings(s), 0u) << c.Name;
    }
}

TEST_F(SerialTest, EveryRateReachesTheSlaveAlsoWithoutATermiosConstant) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    // 110, 19200 and 115200 have a B constant on Linux; the other five do not and must be set as
    // plain numbers.
    for (std::uint32_t baud : {110u, 19200u, 115200u, 14400u, 56000u, 128000u, 256000u, 31250u}) {
        os::LineSettings s;
        s.BaudRate = baud;
        ASSERT_EQ(dev->SetState(s), 0u) << baud;
        EXPECT_EQ(card_.SlaveSpeed(), baud);
    }
}

TEST_F(SerialTest, StandardRateAfterACustomOneSetsBothSpeeds) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    // Custom and standard rates alternate, so both standard ones, 9600 and 115200, are set right
    // after a custom one, when an old input speed could still be in place.
    for (std::uint32_t baud : {31250u, 9600u, 250000u, 115200u}) {
        os::LineSettings s;
        s.BaudRate = baud;
        ASSERT_EQ(dev->SetState(s), 0u) << baud;
        std::uint32_t in = 0, out = 0;
        // On Linux the termios calls on a pty master act on the slave's settings, so this reads
        // back the very line that the device has set.
        ASSERT_EQ(os::GetSpeed(card_.Master(), in, out), 0);
        EXPECT_EQ(in, baud);
        EXPECT_EQ(out, baud);
    }
    // No separate input speed is left in the flags either.
    EXPECT_EQ(card_.SlaveTermios().c_cflag & CIBAUD, 0u);
}

TEST_F(SerialTest, RefusedSettingsLeaveTheLineAsItWas) {
    // Settings no device takes (refused before the device sees them), and those a pty does
    // not take (it keeps 8 data bits and no parity), also when other fields change with
    // them: each is 87 and the line stays 9600 8N1 without flow control.
    using Change = void (*)(os::LineSettings&);
    // Cases that change two fields pair a refused one with one the pty would accept, such as even
    // parity with a handshake. If the accepted half stayed behind, the checks on speed and flags
    // below would find it.
    const std::pair<const char*, Change> cases[] = {
        {"rate 0", [](os::LineSettings& s) { s.BaudRate = 0; }},
        {"rate 4294967295", [](os::LineSettings& s) { s.BaudRate = 0xFFFFFFFFu; }},
        {"rate 2147483648", [](os::LineSettings& s) { s.BaudRate = 0x80000000u; }},
        {"4 data bits", [](os::LineSettings& s) { s.ByteSize = 4; }},
        {"9 data bits", [](os::LineSettings& s) { s.ByteSize = 9; }},
        {"1.5 stop, 6 bits",
         [](os::LineSettings& s) { s.ByteSize = 6, s.StopBits = os::StopBits::OneHalf; }},
        {"1.5 stop, 7 bits",
         [](os::LineSettings& s) { s.ByteSize = 7, s.StopBits = os::StopBits::OneHalf; }},
        {"1.5 stop, 8 bits", [](os::LineSettings& s) { s.StopBits = os::StopBits::OneHalf; }},
        {"2 stop, 5 bits",
         [](os::LineSettings& s) { s.ByteSize = 5, s.StopBits = os::StopBits::Two; }},
        {"7 data bits", [](os::LineSettings& s) { s.ByteSize = 7; }},
        {"5 data bits", [](os::LineSettings& s) { s.ByteSize = 5; }},
        {"7 bits, hardware flow",
         [](os::LineSettings& s) { s.ByteSize = 7, s.OutxCtsFlow = true; }},
        {"even", [](os::LineSettings& s) { s.Parity = os::Parity::Even; }},
        {"even at 19200",
         [](os::LineSettings& s) { s.Parity = os::Parity::Even, s.BaudRate = 19200; }},
        {"even, hardware flow",
         [](os::LineSettings& s) {
             s.Parity = os::Parity::Even, s.Rts = os::RtsControl::Handshake;
         }},
        {"odd at 14400",
         [](os::LineSettings& s) { s.Parity = os::Parity::Odd, s.BaudRate = 14400; }},
        {"mark at 14400",
         [](os::LineSettings& s) { s.Parity = os::Parity::Mark, s.BaudRate = 14400; }},
        {"space at 14400",
         [](os::LineSettings& s) { s.Parity = os::Parity::Space, s.BaudRate = 14400; }},
        {"7 odd at 31250",
         [](os::LineSettings& s) {
             s.ByteSize = 7, s.Parity = os::Parity::Odd, s.BaudRate = 31250;
         }},
    };
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    // No case may succeed, so nothing is restored between them: every round expects the line as
    // OpenCom3 left it.
    for (const auto& [name, change] : cases) {
        EXPECT_EQ(dev->SetState(With(change)), os::kErrorInvalidParameter) << name;
        std::uint32_t in = 0, out = 0;
        ASSERT_EQ(os::GetSpeed(card_.Master(), in, out), 0);
        EXPECT_EQ(in, 9600u) << name;
        EXPECT_EQ(out, 9600u) << name;
        EXPECT_FALSE(card_.SlaveTermios().c_cflag & (CRTSCTS | CSTOPB)) << name;
        // State must go on reporting the last accepted settings, not the ones just refused.
        EXPECT_EQ(dev->State().BaudRate, 9600u) << name;
    }
    // Refused on an open port is refused at the next open too: one rule, wherever it is set.
    dev.reset();
    // No settings have been accepted yet on this newly opened port, so the refusal cannot depend
    // on earlier ones. The defaults are then taken, which shows that a refusal does not spoil the
    // port.
    ASSERT_EQ(SerialDevice::Open("COM3", dev), 0u);
    os::LineSettings odd;
    odd.Parity = os::Parity::Odd;
    odd.OutxCtsFlow = true;
    EXPECT_EQ(dev->SetState(odd), os::kErrorInvalidParameter);
    EXPECT_EQ(dev->SetState(os::LineSettings{}), 0u);
}

TEST_F(SerialTest, BytesPassUnchangedBothWays) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    // The length is given because the NUL would otherwise end the string. The bytes are ones a
    // cooked terminal could act on: output processing, for instance, may turn a line feed into CR
    // LF.
    const std::string out("\x43\x00\x43\xFF\r\n\x11\x13 text", 12);
    std::size_t written = 0;
    ASSERT_EQ(dev->Write(Bytes(out), written), 0u);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(card_.ReadExactly(out.size()), out);

    std::byte buf[64];
    std::size_t read = 99;
    ASSERT_EQ(dev->Read(buf, read), 0u); // nothing yet: returns at once
    EXPECT_EQ(read, 0u);
    // With cooked input CR could become LF and 0x03 could raise an interrupt signal, so these
    // bytes arrive unchanged only on a raw line.
    const std::string in("\x00\r\n\x03\xFE", 5);
    card_.Write(in);
    std::string got;
    // A read returns what is there, which may be part of the data or nothing, so the pieces are
    // gathered until all 5 bytes have come.
    while (got.size() < in.size()) {
        ASSERT_EQ(dev->Read(buf, read), 0u);
        got.append(reinterpret_cast<const char*>(buf), read);
        if (read == 0)
            std::this_thread::yield();
    }
    EXPECT_EQ(got, in);
}

TEST_F(SerialTest, WriteStopsAtTheTotalTimeoutWithTheCountSoFar) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    os::Timeouts t;
    // With the multiplier at 0 the bound is the constant alone, however many bytes are written; a
    // share per byte would stretch it for the 4194304 bytes below.
    t.WriteTotalConstant = 20;
    t.WriteTotalMultiplier = 0;
    ASSERT_EQ(dev->SetTimeouts(t), 0u);
    const std::string big(4 << 20, 'x'); // far more than the pty buffers; nobody reads
    std::size_t written = 0;
    // Running out of time is no error here: the call returns 0, and only a count below the size
    // tells the caller that bytes are left over.
    EXPECT_EQ(dev->Write(Bytes(big), written), 0u);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
}

TEST_F(SerialTest, WaitReportsReceivedDataOncePerGrowth) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    card_.Write("ab");
    std::uint32_t ev = 0;
    ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    EXPECT_EQ(ev, os::kEvRxChar);

    // Unread data alone must not wake the waiter again; more data must.
    const pid_t waiter = support::ThreadId();
    std::thread more([&] {
        // Written only once the wait has begun, so a wait that returns for "ab" shows.
        EXPECT_TRUE(support::WaitUntilSleepsIn(waiter, support::PollCalls()));
        card_.Write("c");
    });
    ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    std::uint32_t errors = 0, in = 0, out = 0;
    // The count tells which bytes ended the wait: 2 unread and 1 new make 3, while a return for
    // the old data would normally still find 2.
    ASSERT_EQ(dev->ClearError(errors, in, out), 0u);
    more.join();
    EXPECT_EQ(ev, os::kEvRxChar);
    EXPECT_EQ(in, 3u); // woke for "c", not for the unread "ab"
    EXPECT_EQ(errors, 0u);
}

// The card's answers to relay frames all have the same length: one read and refilled to the
// same count before the next wait must still be reported.
TEST_F(SerialTest, WaitReportsAnAnswerOfTheSameLengthAfterTheLastWasRead) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    std::uint32_t ev = 0, errors = 0, in = 0, out = 0;
    std::byte buf[8];
    std::size_t read = 0;
    card_.Write("ab");
    ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    ASSERT_EQ(ev, os::kEvRxChar);
    // Takes exactly the two bytes just reported, so the unread count falls from 2 to 0 before the
    // next two arrive.
    ASSERT_EQ(dev->Read(std::span(buf, 2), read), 0u);
    ASSERT_EQ(read, 2u);
    card_.Write("cd");
    // Waits until both new bytes are queued, so the count is back at 2 before the wait begins. A
    // wait that merely compared it with the last reported 2 would see no growth and sleep on.
    while (in < 2)
        ASSERT_EQ(dev->ClearError(errors, in, out), 0u);
    {
        // A wait that is never woken fails rather than hangs.
        const support::Watchdog watchdog(std::chrono::seconds(10), [&] { dev->CancelWait(); });
        ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    }
    EXPECT_EQ(ev, os::kEvRxChar);
}

TEST_F(SerialTest, CancelEndsAWaitAndAnEarlyCancelTheNextOne) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    std::uint32_t ev = 99;
    // No wait is running yet. The cancel has to be remembered and end the next wait, or a cancel
    // that comes just before a wait would be lost.
    dev->CancelWait();
    ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    EXPECT_EQ(ev, 0u);
    const pid_t waiter = support::ThreadId();
    std::thread canceller([&] {
        // A wait already begun, not the early cancel again.
        EXPECT_TRUE(support::WaitUntilSleepsIn(waiter, support::PollCalls()));
        dev->CancelWait();
    });
    // Set away from 0 again, so the 0 checked below must come from the second wait.
    ev = 99;
    ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    canceller.join();
    EXPECT_EQ(ev, 0u);
}

TEST_F(SerialTest, VanishedDeviceShowsAsErrorEventAndFailsTransfers) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    // Closing the master hangs up the slave, much as if an adapter had been unplugged while its
    // port was open.
    card_.CloseMaster();
    std::uint32_t ev = 0;
    // The wait itself succeeds and reports the loss as an event; the error code comes only from
    // the calls that follow.
    ASSERT_EQ(dev->WaitEvent(0x5FF, ev), 0u);
    EXPECT_EQ(ev, os::kEvErr);
    std::uint32_t errors = 0, in = 0, out = 0;
    EXPECT_EQ(dev->ClearError(errors, in, out), os::kErrorIoDevice);
    std::size_t written = 0;
    EXPECT_NE(dev->Write(Bytes("C"), written), 0u);
    EXPECT_EQ(dev->Purge(os::kPurgeRxClear | os::kPurgeTxClear), 0u); // still closable
}

TEST_F(SerialTest, PurgeDiscardsUnreadInput) {
    auto dev = OpenCom3();
    ASSERT_TRUE(dev);
    card_.Write("stale");
    std::uint32_t errors = 0, in = 0, out = 0;
    // All 5 bytes must have arrived before the purge; any that came later would survive it and
    // make the final count wrong.
    while (in < 5)
        ASSERT_EQ(dev->ClearError(errors, in, out), 0u);
    ASSERT_EQ(dev->Purge(os::kPurgeRxClear), 0u);
    ASSERT_EQ(dev->ClearError(errors, in, out), 0u);
    EXPECT_EQ(in, 0u);
}

} // namespace
