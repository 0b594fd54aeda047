// The serial device and the port object on COM3 with the simulated relay card at its other
// end (tools/relaycard on Linux, the line mapped into Wine's dosdevices; see
// tests/wine/run-tests.sh). Frames are answered "OK C <mask> relays <bits>", text lines
// "ECHO <line>".
#include "platform/os/windows_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cport/comport.h"
#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"
#include "support/drain.h"
#include "support/errors.h"
#include "support/watchdog.h"

namespace {

using support::ErrorOf;
using support::Message;

using cport::EComPort;
using cport::TComPort;

// The card's port; TOLVANE_TEST_PORT overrides it.
std::string CardPort() {
    // CardPort reads the variable afresh on each call and copies the text into the returned
    // string, so no caller holds on to the environment's own storage.
    const char* port = std::getenv("TOLVANE_TEST_PORT");
    // A variable that is set but empty counts as unset; the null test has to come before *port is
    // looked at.
    return port && *port ? port : "COM3";
}

// Wine's ntdll exports wine_get_version and the one in Windows does not. GetModuleHandleW takes no
// reference on the module, so there is nothing to release.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Keeps a broken build from hanging the run; no test depends on how fast anything is.
constexpr auto kPatience = std::chrono::seconds(20);

bool DrainUntil(const std::function<bool()>& Done) {
    // Dividing one duration by another gives a plain count: 20 s / 1 ms = 20000, the limit in
    // milliseconds.
    return support::DrainUntil(Done, static_cast<int>(kPatience / std::chrono::milliseconds(1)));
}

// A view, not a copy: S must outlive its use. A temporary passed within a Write call is fine,
// since it lives until the full expression ends.
std::span<const std::byte> Bytes(const std::string& S) {
    return std::as_bytes(std::span(S.data(), S.size()));
}

// Each test gets a fresh fixture and opens the port anew. The steps in SetUp are fatal assertions,
// so a test body never runs with a null device_ or a half-prepared line.
class SerialDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(os::SerialDevice::Open("\\\\.\\" + CardPort(), device_), 0u);
        ASSERT_EQ(device_->SetupComm(1024, 1024), 0u);
        ASSERT_EQ(device_->SetState(os::LineSettings{}), 0u);
        ASSERT_EQ(device_->SetTimeouts(os::Timeouts{}), 0u);
        // Clears what an earlier test may have left in the queues; stale bytes would be taken for
        // the start of the next answer.
        ASSERT_EQ(device_->Purge(os::kPurgeRxClear | os::kPurgeTxClear), 0u);
    }

    // What arrives until Size bytes have, read with the "return at once" timeouts.
    std::string ReadUntil(std::size_t Size) {
        // May return more than Size bytes, as one read takes up to 256, and fewer once the
        // deadline passes. Callers compare the whole text, so either case shows up as a mismatch.
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < Size && std::chrono::steady_clock::now() < deadline) {
            std::string buf(256, '\0');
            std::size_t n = 0;
            // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
            // returning void.
            EXPECT_EQ(device_->Read(std::as_writable_bytes(std::span(buf.data(), buf.size())), n),
                      0u);
            // Only the first n bytes were filled by the read; the rest of buf is padding.
            got.append(buf.data(), n);
            if (n == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }

    std::unique_ptr<os::SerialDevice> device_;
};

TEST_F(SerialDeviceTest, FramesGoOutAndTheAnswerComesBackWholeOnAnImmediateRead) {
    // Frames carry an explicit length of 2, or the zero mask would end the literal early. The
    // answer prints the lowest bit first: mask 02 gives 0100.
    const struct {
        std::string Out;
        std::string Answer;
    } cases[] = {
        {std::string("C\x02", 2), "OK C 02 relays 0100\r\n"},
        {std::string("C\x00", 2), "OK C 00 relays 0000\r\n"},
        {std::string("C\x0F", 2), "OK C 0F relays 1111\r\n"},
        {"Hello card\r\n", "ECHO Hello card\r\n"},
    };
    for (const auto& c : cases) {
        std::size_t written = 0;
        ASSERT_EQ(device_->Write(Bytes(c.Out), written), 0u);
        EXPECT_EQ(written, c.Out.size());
        // Takes the answer out of the queue before the next frame goes out, so each comparison
        // starts with an empty queue.
        EXPECT_EQ(ReadUntil(c.Answer.size()), c.Answer);
    }
    // Nothing waiting: the read returns at once, empty.
    std::string buf(16, '\0');
    // Starts at a value the read must overwrite, so a count left untouched cannot pass for zero.
    std::size_t n = 99;
    EXPECT_EQ(device_->Read(std::as_writable_bytes(std::span(buf.data(), buf.size())), n), 0u);
    EXPECT_EQ(n, 0u);
}

TEST_F(SerialDeviceTest, WaitEventReportsReceivedCharactersAndInputCount) {
    const std::string answer = "OK C 01 relays 1000\r\n";
    std::size_t written = 0;
    ASSERT_EQ(device_->Write(Bytes(std::string("C\x01", 2)), written), 0u);
    std::uint32_t events = 0;
    // The answer may arrive over several waits, so the events are gathered; the last wait alone
    // need not carry every flag.
    std::uint32_t seen = 0;
    std::uint32_t errors = 0, in = 0, out = 0;
    {
        // A wait that nothing ends would hang the run: give up after a while.
        const support::Watchdog watchdog(kPatience, [&] { device_->CancelWait(); });
        // Ends when all 21 bytes of the answer are queued, or when the watchdog's CancelWait makes
        // WaitEvent return with no events. ClearError only counts the input, which leaves the
        // whole answer for ReadUntil below.
        do {
            ASSERT_EQ(device_->WaitEvent(0x5FF, events), 0u);
            seen |= events;
            ASSERT_EQ(device_->ClearError(errors, in, out), 0u);
        } while (events != 0 && in < answer.size());
    }
    EXPECT_TRUE(seen & os::kEvRxChar) << std::hex << seen;
    EXPECT_EQ(in, answer.size());
    EXPECT_EQ(ReadUntil(answer.size()), answer);
}

// The card's answers to relay frames all have the same length: one read and refilled to the
// same count before the next wait must still be reported.
TEST_F(SerialDeviceTest, WaitReportsAnAnswerOfTheSameLengthAfterTheLastWasRead) {
    const std::string first = "OK C 01 relays 1000\r\n", second = "OK C 02 relays 0100\r\n";
    std::size_t written = 0;
    std::uint32_t events = 0, errors = 0, in = 0, out = 0;
    ASSERT_EQ(device_->Write(Bytes(std::string("C\x01", 2)), written), 0u);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Polls until the full answer is queued, so that the wait below starts with all 21 bytes
    // already there.
    while (in < first.size() && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(device_->ClearError(errors, in, out), 0u);
    ASSERT_EQ(device_->WaitEvent(0x5FF, events), 0u);
    ASSERT_TRUE(events & os::kEvRxChar);
    // Empties the queue between the two answers. The count goes 21, 0, 21, and a wait that merely
    // compared it with the last one seen would notice no change.
    ASSERT_EQ(ReadUntil(first.size()), first);

    ASSERT_EQ(device_->Write(Bytes(std::string("C\x02", 2)), written), 0u);
    in = 0;
    // Shares the deadline set before the first poll, so both polls together get 20 seconds.
    while (in < second.size() && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(device_->ClearError(errors, in, out), 0u);
    ASSERT_EQ(in, second.size());
    {
        // A wait that is never woken fails rather than hangs.
        const support::Watchdog watchdog(kPatience, [&] { device_->CancelWait(); });
        ASSERT_EQ(device_->WaitEvent(0x5FF, events), 0u);
    }
    EXPECT_TRUE(events & os::kEvRxChar) << std::hex << events;
    EXPECT_EQ(ReadUntil(second.size()), second);
}

TEST_F(SerialDeviceTest, CancelWaitEndsAWaitWithNoEvents) {
    std::atomic<bool> returned = false;
    // Neither starting value is a valid outcome here, so the checks at the end prove that
    // WaitEvent returned success and cleared the events itself.
    std::uint32_t events = 0xFFFF;
    os::WinError result = 0xFFFF;
    std::jthread waiter([&] {
        result = device_->WaitEvent(os::kEvRxChar | os::kEvBreak, events);
        returned = true;
    });
    // Cancelled before, during or after the wait starts: the wait ends all the same.
    device_->CancelWait();
    // The join makes reading the plain variables events and result safe. It also depends on
    // CancelWait being remembered when it comes before the wait: a forgotten one would leave the
    // thread waiting and the join stuck.
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(events, 0u);
}

TEST_F(SerialDeviceTest, PurgeDiscardsWhatWasNotRead) {
    std::size_t written = 0;
    ASSERT_EQ(device_->Write(Bytes("unread\r\n"), written), 0u);
    std::uint32_t errors = 0, in = 0, out = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The card answers "ECHO unread" with CR LF: 5 + 6 + 2 = 13 bytes. All of them must be in
    // before the purge, or late ones would arrive after it and spoil the zero count.
    while (in < 13 && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(device_->ClearError(errors, in, out), 0u);
    ASSERT_EQ(in, 13u);
    ASSERT_EQ(device_->Purge(os::kPurgeRxAbort | os::kPurgeRxClear), 0u);
    ASSERT_EQ(device_->ClearError(errors, in, out), 0u);
    EXPECT_EQ(in, 0u);
}

TEST_F(SerialDeviceTest, ModemStatusAndLineSettingsAreAccepted) {
    std::uint32_t status = 0xFFFF;
    EXPECT_EQ(device_->ModemStatus(status), 0u);
    // Which lines are on depends on what is connected, so the test asks only that no bit beyond
    // these four is reported.
    EXPECT_EQ(status & ~(os::kMsCtsOn | os::kMsDsrOn | os::kMsRingOn | os::kMsRlsdOn), 0u);
    os::LineSettings s;
    for (std::uint32_t baud : {110u, 19200u, 115200u}) {
        s.BaudRate = baud;
        EXPECT_EQ(device_->SetState(s), 0u) << baud;
        EXPECT_EQ(device_->State().BaudRate, baud);
    }
    // Refused with the system's own number (Windows says 87, Wine 50).
    s.ByteSize = 9;
    // s still holds 115200 from the last turn of the loop, so the byte size is the only thing that
    // differs from settings just accepted.
    EXPECT_NE(device_->SetState(s), 0u);
    EXPECT_EQ(device_->State().BaudRate, 115200u);
}

TEST(SerialDeviceOpen, MissingPortIsFileNotFound) {
    std::unique_ptr<os::SerialDevice> device;
    for (const char* name : {"\\\\.\\COM199", "COM198"})
        EXPECT_EQ(os::SerialDevice::Open(name, device), 2u) << name;
    // A failed open must leave the caller's pointer empty.
    EXPECT_EQ(device, nullptr);
}

TEST(SerialDeviceOpen, SecondOpenOfTheSamePortIsAccessDenied) {
    // Wine lets a second exclusive open of a serial port succeed.
    if (UnderWine())
        GTEST_SKIP() << "Wine does not keep serial ports exclusive";
    std::unique_ptr<os::SerialDevice> first, second;
    ASSERT_EQ(os::SerialDevice::Open("\\\\.\\" + CardPort(), first), 0u);
    // 5 is ERROR_ACCESS_DENIED. first has to stay alive up to here, since it is what holds the
    // port.
    EXPECT_EQ(os::SerialDevice::Open("\\\\.\\" + CardPort(), second), 5u);
}

// The handlers log to members that the tests compare: the open and close events in order, and the
// received text, which grows while a test waits in DrainUntil. A test may replace a handler before
// it sends anything.
class ComPortTest : public ::testing::Test {
protected:
    ComPortTest() {
        port_.SetPort(CardPort());
        port_.OnBeforeOpen = [this](vcl::TObject*) { events_.push_back("before-open"); };
        port_.OnAfterOpen = [this](vcl::TObject*) { events_.push_back("after-open"); };
        port_.OnBeforeClose = [this](vcl::TObject*) { events_.push_back("before-close"); };
        port_.OnAfterClose = [this](vcl::TObject*) { events_.push_back("after-close"); };
        // Keeps the error's text for the destructor to check, so an exception reported through
        // this handler fails whichever test it happened in.
        port_.OnEventError = [this](std::exception_ptr e) { eventErrors_.push_back(Message(e)); };
        port_.OnRxChar = [this](vcl::TObject*, int count) {
            counts_.push_back(count);
            std::string s;
            port_.ReadStr(s, count);
            received_ += s;
        };
    }
    // This body runs before the members are destroyed, so the list is still intact. Comparing with
    // an empty vector prints the messages on failure.
    ~ComPortTest() override { EXPECT_EQ(eventErrors_, std::vector<std::string>{}); }

    std::vector<std::string> events_;
    std::vector<std::string> eventErrors_;
    std::vector<int> counts_;
    std::string received_;
    TComPort port_{nullptr}; // last: its handlers use the members above until it goes
};

using Events = std::vector<std::string>;

TEST_F(ComPortTest, OpenAndCloseFireTheirEventsOnceInOrder) {
    port_.Open();
    EXPECT_TRUE(port_.Connected());
    // Opening an open port does nothing: no error and no second pair of events. The second Close
    // below is held to the same rule.
    port_.Open();
    EXPECT_EQ(events_, (Events{"before-open", "after-open"}));
    port_.Close();
    EXPECT_FALSE(port_.Connected());
    port_.Close();
    EXPECT_EQ(events_, (Events{"before-open", "after-open", "before-close", "after-close"}));
}

TEST_F(ComPortTest, RelayFramesAreAnsweredThroughOnRxCharOnTheMainThread) {
    port_.Open();
    const DWORD mainThread = ::GetCurrentThreadId();
    std::vector<DWORD> threads;
    port_.OnRxChar = [&](vcl::TObject*, int count) {
        threads.push_back(::GetCurrentThreadId());
        EXPECT_GT(count, 0);
        std::string s;
        EXPECT_EQ(port_.ReadStr(s, count), count);
        received_ += s;
    };
    // Grows along with received_, which is not cleared between frames: after the three masks both
    // hold 21, 42 and then 63 bytes.
    std::string expected;
    for (unsigned mask : {0x02u, 0x0Fu, 0x00u}) {
        const char frame[2] = {'C', static_cast<char>(mask)};
        EXPECT_EQ(port_.WriteStr(std::string(frame, 2)), 2);
        char answer[40];
        // Builds the answer with bit 0 first, as the card does: 0x02 gives "OK C 02 relays 0100".
        std::snprintf(answer, sizeof answer, "OK C %02X relays %c%c%c%c\r\n", mask,
                      mask & 1 ? '1' : '0', mask & 2 ? '1' : '0', mask & 4 ? '1' : '0',
                      mask & 8 ? '1' : '0');
        expected += answer;
        ASSERT_TRUE(DrainUntil([&] { return received_.size() >= expected.size(); }))
            << "received so far: " << received_;
    }
    EXPECT_EQ(received_, expected);
    for (DWORD t : threads)
        EXPECT_EQ(t, mainThread);
}

TEST_F(ComPortTest, TextWithZeroBytesIsSentAsStoredAndEchoed) {
    port_.Open();
    // The explicit length keeps the zero byte and what follows it; built from the bare literal,
    // the string would stop after "a".
    const std::string line("a\0b\r\n", 5);
    EXPECT_EQ(port_.WriteStr(line), 5);
    const std::string echo("ECHO a\0b\r\n", 10);
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= echo.size(); }));
    EXPECT_EQ(received_, echo);
}

TEST_F(ComPortTest, UnreadInputIsDiscardedAtClose) {
    port_.OnRxChar = nullptr; // nobody reads
    port_.Open();
    port_.WriteStr("left\r\n");
    // "ECHO left" with CR LF is 5 + 4 + 2 = 11 bytes. Waiting for all of them before closing means
    // none can arrive after the port is reopened.
    ASSERT_TRUE(DrainUntil([&] { return port_.InputCount() >= 11; }));
    port_.Close();
    port_.Open();
    EXPECT_EQ(port_.InputCount(), 0);
}

TEST_F(ComPortTest, WriteOnAClosedPortIsRefusedWithInvalidHandle) {
    // 6 is ERROR_INVALID_HANDLE. The full text is compared, so its wording is part of what callers
    // are promised.
    EXPECT_EQ(ErrorOf([&] { port_.WriteStr(std::string("C\x01", 2)); }),
              "WriteFile function failed (win error code: 6)");
}

TEST_F(ComPortTest, OpeningAMissingPortFailsWithFileNotFoundAndStaysClosed) {
    port_.SetPort("Com199");
    EXPECT_EQ(ErrorOf([&] { port_.Open(); }), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port_.Connected());
    // before-open fires ahead of the attempt, so it is logged even though the open fails;
    // after-open and the close events must not follow.
    EXPECT_EQ(events_, (Events{"before-open"}));
}

} // namespace
