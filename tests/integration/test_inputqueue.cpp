// The device's own input queue: filled from the line while nobody reads, bounded, emptied in
// order, and what came before a hang-up delivered before the hang-up is reported.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/os/serial/serial.h"
#include "platform/os/serial/serial_posix.h"
#include "support/drain.h"
#include "support/errors.h"
#include "support/pty.h"
#include "support/scripted.h"
#include "support/threads.h"
#include "support/watchdog.h"

namespace {

using support::DrainUntil;
using support::PtyCard;
using support::TempPrefix;

// Bytes waiting in the kernel for the slave's readers, seen through a descriptor of the
// test's own, opened before the port takes the slave.
class KernelInput {
public:
    explicit KernelInput(const PtyCard& Card)
        : fd_(::open(Card.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~KernelInput() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Count() const {
        int n = -1;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
private:
    int fd_;
};

std::string EveryByteValue(std::size_t Bytes) {
    std::string s;
    for (std::size_t i = 0; i < Bytes; ++i)
        s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return s;
}

// A safety net against a hang, not a measure of speed.
bool Within10s(const std::function<bool()>& Done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done())
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
    return true;
}

// What the program sees in order: the received text, and the errors among it.
class ReceiveLog {
public:
    explicit ReceiveLog(cport::TComPort& Port) {
        Port.OnRxChar = [this, &Port](vcl::TObject*, int Count) {
            std::string s;
            Port.ReadStr(s, Count);
            Text += s;
            Steps.push_back("rx " + std::to_string(s.size()));
        };
        Port.OnEventError = [this](std::exception_ptr E) {
            Steps.push_back("error " + support::Message(E));
            ++Errors;
        };
    }
    std::string Text;
    std::vector<std::string> Steps;
    int Errors = 0;
};

TEST(InputQueue, BytesBeforeAHangUpReachTheHandlerBeforeTheError) {
    struct Case {
        const char* Name;
        bool Network;
    };
    for (const Case& c : {Case{"local line", false}, Case{"network line", true}}) {
        SCOPED_TRACE(c.Name);
        TempPrefix prefix;
        PtyCard card(prefix, "com3");
        const KernelInput kernel(card);
        support::ScriptedServer server(support::SettingsThenLastWords("OK 2\r\n"));
        cport::TComPort port(nullptr);
        ReceiveLog log(port);
        port.SetPort(c.Network ? server.Url() : "COM3");
        port.Open();
        if (!c.Network) {
            // The card answers and is unplugged while the main thread runs nothing: the line
            // discipline drops what it still holds at the hang-up, so only what the device
            // took in by then can arrive.
            card.Write("OK 2\r\n");
            EXPECT_TRUE(Within10s([&] { return port.InputCount() == 6 && kernel.Count() == 0; }))
                << "taken in from the kernel";
            card.CloseMaster();
        }
        ASSERT_TRUE(DrainUntil([&] { return log.Errors > 0; }));
        EXPECT_EQ(log.Text, "OK 2\r\n");
        ASSERT_FALSE(log.Steps.empty());
        EXPECT_EQ(log.Steps.front(), "rx 6");
        EXPECT_EQ(log.Steps.back().rfind("error ", 0), 0u) << log.Steps.back();
        port.Close();
    }
}

TEST(InputQueue, AFloodOfEveryByteValueArrivesExactAndInOrder) {
    TempPrefix prefix;
    PtyCard card(prefix, "com3");
    cport::TComPort port(nullptr);
    ReceiveLog log(port);
    port.SetPort("COM3");
    port.Open();
    const std::string sent = EveryByteValue(3 << 20);
    std::thread feeder([&] { card.Write(sent); });
    const bool all = DrainUntil([&] { return log.Text.size() >= sent.size(); }, 60000);
    feeder.join();
    ASSERT_TRUE(all) << log.Text.size() << " of " << sent.size();
    EXPECT_TRUE(log.Text == sent);
    EXPECT_EQ(log.Errors, 0);
    port.Close();
}

class DeviceQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(os::SerialDevice::Open("COM3", dev_), 0u);
        ASSERT_EQ(dev_->SetState(os::LineSettings{}), 0u);
    }
    std::uint32_t InQueue() {
        std::uint32_t errors = 0, in = 0, out = 0;
        EXPECT_EQ(dev_->ClearError(errors, in, out), 0u);
        return in;
    }

    TempPrefix prefix_;
    PtyCard card_{prefix_, "com3"};
    KernelInput kernel_{card_};
    std::unique_ptr<os::SerialDevice> dev_;
};

TEST_F(DeviceQueue, PurgeEmptiesWhatTheQueueHolds) {
    card_.Write("stale");
    // All of it in the device's queue, none left in the kernel.
    ASSERT_TRUE(Within10s([&] { return InQueue() == 5 && kernel_.Count() == 0; }));
    ASSERT_EQ(dev_->Purge(os::kPurgeRxClear), 0u);
    EXPECT_EQ(InQueue(), 0u);
    card_.Write("fresh");
    ASSERT_TRUE(Within10s([&] { return InQueue() == 5 && kernel_.Count() == 0; }));
    std::byte buf[16];
    std::size_t read = 0;
    ASSERT_EQ(dev_->Read(buf, read), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), read), "fresh");
}

// A read that returns as soon as anything has come returns all that is queued, also where
// the queue goes round its end: what stayed behind would never be reported again.
TEST_F(DeviceQueue, AReadOfWhatHasComeTakesAllOfItRoundTheQueuesEnd) {
    os::Timeouts anyByte;
    anyByte.ReadTotalConstant = 10000;
    ASSERT_EQ(dev_->SetTimeouts(anyByte), 0u);
    const std::size_t part = os::kInputQueueBytes / 4;
    const std::string sent = EveryByteValue(6 * part);
    const auto arrived = [&](std::uint32_t Bytes) {
        return Within10s([&] { return InQueue() == Bytes && kernel_.Count() == 0; });
    };
    std::string got;
    std::vector<std::byte> buf(os::kInputQueueBytes);
    const auto read = [&](std::size_t Bytes) {
        std::size_t n = 0;
        EXPECT_EQ(dev_->Read(std::span(buf).first(Bytes), n), 0u);
        got.append(reinterpret_cast<const char*>(buf.data()), n);
        return n;
    };
    // Three quarters in, two taken, three more: the queue now reaches round its end.
    card_.Write(sent.substr(0, 3 * part));
    ASSERT_TRUE(arrived(static_cast<std::uint32_t>(3 * part)));
    ASSERT_EQ(read(2 * part), 2 * part);
    card_.Write(sent.substr(3 * part, 3 * part));
    ASSERT_TRUE(arrived(static_cast<std::uint32_t>(4 * part)));
    EXPECT_EQ(read(buf.size()), 4 * part);
    EXPECT_EQ(InQueue(), 0u);
    EXPECT_TRUE(got == sent.substr(0, 6 * part));
}

// Nobody reads for a while: the queue takes what it can hold and then leaves the rest to the
// kernel, whose buffers hold the writer back; once read, everything arrives.
TEST_F(DeviceQueue, AFullQueueStopsReadingAndLosesNothingOnceDrained) {
    const std::string sent = EveryByteValue(2 << 20);
    std::atomic<pid_t> writer = 0;
    std::thread feeder([&] {
        writer = support::ThreadId();
        card_.Write(sent);
    });
    while (writer == 0)
        std::this_thread::yield();
    // The queue fills while nobody reads, far beyond the kernel's own buffer, and then
    // stays full: the device stops reading, the kernel holds what comes after and the
    // feeder waits for room. The input count is the queue's: what the kernel holds is the
    // reader's to take.
    ASSERT_TRUE(Within10s([&] { return InQueue() == os::kInputQueueBytes; })) << InQueue();
    ASSERT_TRUE(support::WaitUntilSleepsIn(writer, support::PollCalls()));
    EXPECT_GT(kernel_.Count(), 0);
    EXPECT_EQ(InQueue(), os::kInputQueueBytes);
    EXPECT_GE(os::kInputQueueBytes, 64u * 1024);

    std::string got;
    std::vector<std::byte> buf(100000);
    // Read until nothing is left, then wait for more: an event reports new input only. The
    // reads and counts copy from the queue; only the device's reader reads the line.
    const long readCallsBefore = support::ReadCallsSoFar();
    ASSERT_GE(readCallsBefore, 0);
    long readCallsInReads = 0;
    while (got.size() < sent.size()) {
        std::size_t read = 0;
        const long before = support::ReadCallsSoFar();
        ASSERT_EQ(dev_->Read(buf, read), 0u);
        InQueue();
        readCallsInReads += support::ReadCallsSoFar() - before;
        got.append(reinterpret_cast<const char*>(buf.data()), read);
        if (read > 0)
            continue;
        std::uint32_t ev = 0;
        const support::Watchdog watchdog(std::chrono::seconds(10), [&] { dev_->CancelWait(); });
        ASSERT_EQ(dev_->WaitEvent(os::kEvRxChar, ev), 0u);
        ASSERT_EQ(ev, os::kEvRxChar) << "stalled at " << got.size();
    }
    feeder.join();
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(readCallsInReads, 0);
}

} // namespace
