// The device when the process runs short of descriptors: an open that cannot have all it
// needs, and a reader whose wait on the line fails.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/serial/serial.h"
#include "support/pty.h"
#include "support/sanitizer.h"
#include "support/threads.h"
#include "support/watchdog.h"

namespace {

using namespace std::chrono_literals;
using os::SerialDevice;
using support::PtyCard;
using support::TempPrefix;

// Lowers the soft limit on descriptors for as long as it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t Soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = Soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// The limit that leaves exactly Left new descriptors to be had: one above the Left-th free
// number (descriptors take the lowest free number).
rlim_t LimitLeaving(int Left) {
    std::vector<int> taken;
    for (int i = 0; i < Left + 1; ++i)
        taken.push_back(::dup(0));
    const int next = taken.back();
    for (int fd : taken)
        ::close(fd);
    return static_cast<rlim_t>(next);
}

// The tty needs one descriptor and the device three wake-ups: an open that runs out at any
// of them says so (kErrorTooManyOpenFiles), whatever it closes on the way out.
TEST(DescriptorsTest, AnOpenThatRunsOutSaysTooManyOpenFiles) {
    SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS();
    TempPrefix prefix;
    PtyCard card(prefix);
    for (int left = 0; left < 4; ++left) {
        std::unique_ptr<SerialDevice> dev;
        os::WinError e = 0;
        {
            DescriptorLimit limit(LimitLeaving(left));
            ASSERT_TRUE(limit.Ok());
            e = SerialDevice::Open("COM3", dev);
        }
        EXPECT_EQ(e, os::kErrorTooManyOpenFiles) << left << " left";
        EXPECT_FALSE(dev) << left << " left";
        EXPECT_FALSE(card.SlaveHeldOpen()) << left << " left";
    }
    // With all it needs it opens.
    std::unique_ptr<SerialDevice> dev;
    {
        DescriptorLimit limit(LimitLeaving(4));
        ASSERT_EQ(SerialDevice::Open("COM3", dev), os::kErrorSuccess);
    }
}

// A reader whose poll fails for good (more descriptors watched than the limit allows) does
// not spin: the device reports what came before, then fails once, as a vanished one does.
TEST(DescriptorsTest, AReaderThatCannotWaitFailsTheDeviceOnce) {
    SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS();
    TempPrefix prefix;
    PtyCard card(prefix);
    std::unique_ptr<SerialDevice> dev;
    ASSERT_EQ(SerialDevice::Open("COM3", dev), os::kErrorSuccess);
    ASSERT_EQ(dev->SetState(os::LineSettings{}), os::kErrorSuccess);
    // A wedged wait fails the test instead of hanging it.
    support::Watchdog guard(10s, [&] { dev->CancelWait(); });
    std::uint32_t ev = 0;
    {
        // The reader watches three descriptors, WaitEvent two: only the reader's poll fails,
        // the next time it is entered. The first, entered before the limit, sees "last" come.
        ASSERT_NE(support::WaitForPollOn(3), 0);
        DescriptorLimit limit(2);
        ASSERT_TRUE(limit.Ok());
        card.Write("last");
        std::string got;
        while (got.size() < 4) {
            ASSERT_EQ(dev->WaitEvent(os::kEvRxChar, ev), os::kErrorSuccess);
            if (ev != os::kEvRxChar)
                break;
            char buf[8];
            std::size_t n = 0;
            ASSERT_EQ(dev->Read(std::as_writable_bytes(std::span(buf)), n), os::kErrorSuccess);
            got.append(buf, n);
        }
        EXPECT_EQ(got, "last");
        ASSERT_EQ(dev->WaitEvent(os::kEvRxChar, ev), os::kErrorSuccess);
    }
    EXPECT_EQ(ev, os::kEvErr);
    std::uint32_t errors = 0, in = 0, out = 0;
    EXPECT_EQ(dev->ClearError(errors, in, out), os::kErrorInvalidParameter); // poll's EINVAL
    char buf[8];
    std::size_t n = 0;
    EXPECT_EQ(dev->Read(std::as_writable_bytes(std::span(buf)), n), os::kErrorInvalidParameter);
    dev->TakeInPending(); // nobody waits for a reader that has ended
}

} // namespace
