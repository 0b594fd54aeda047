/*
 * Checks the main-thread call queue: a second thread posts with Call while the test's own thread
 * drains the queue, drops what waits in it or has closed it. Call blocks its poster until the
 * matter is settled, and its result tells whether the call was taken up. The tests share one queue
 * instance, so one that closes it or sets an exception handler undoes that before it ends.
 */
#include "platform/vcl/callqueue.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vcl::TMainThreadQueue;

TEST(CallQueue, CallRunsOnTheDrainingThreadAndReturnsTrue) {
    auto& queue = TMainThreadQueue::Instance();
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    bool result = false;
    std::thread poster([&] { result = queue.Call([&] { ranOn = std::this_thread::get_id(); }); });
    queue.DrainUntil([&] { return ranOn != std::thread::id{}; });
    poster.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, mainId);
}

TEST(CallQueue, CallsFromOneThreadRunInOrder) {
    auto& queue = TMainThreadQueue::Instance();
    std::vector<int> order;
    std::atomic<bool> finished{false};
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            queue.Call([&order, i] { order.push_back(i); });
        finished = true;
        // finished changes outside any posted call, so the drain has to be told to look at its
        // condition again. The flag is set first, or the drain could look too early and go on
        // waiting.
        queue.Notify();
    });
    queue.DrainUntil([&] { return finished.load(); });
    poster.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(CallQueue, DroppedCallsReleaseTheirCallersWithoutRunning) {
    auto& queue = TMainThreadQueue::Instance();
    bool ran = false;
    bool result = true;
    std::thread poster([&] { result = queue.Call([&] { ran = true; }); });
    // The call must be in the queue before the drop; one posted later would wait for a drain that
    // never comes.
    while (queue.Pending() == 0)
        std::this_thread::yield();
    queue.DropPending();
    poster.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(result);
}

TEST(CallQueue, ClosedQueueRefusesCalls) {
    auto& queue = TMainThreadQueue::Instance();
    queue.SetClosed(true);
    bool ran = false;
    std::thread poster([&] { EXPECT_FALSE(queue.Call([&] { ran = true; })); });
    poster.join();
    queue.SetClosed(false);
    EXPECT_FALSE(ran);
}

TEST(CallQueue, AnExceptionInACallGoesToTheHandlerAndTheCallerIsReleased) {
    auto& queue = TMainThreadQueue::Instance();
    std::string seen;
    vcl::SetExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            seen = ex.what();
        }
    });
    bool result = false;
    std::thread poster([&] { result = queue.Call([] { throw std::runtime_error("boom"); }); });
    queue.DrainUntil([&] { return !seen.empty(); });
    poster.join();
    // The handler holds a reference to seen, so it is removed before seen goes out of scope.
    vcl::SetExceptionHandler(nullptr);
    EXPECT_EQ(seen, "boom");
    // True although the call threw: the result says that it ran, not that it succeeded.
    EXPECT_TRUE(result);
}

// With nothing posted and nobody notifying, the wait still ends once its deadline has come,
// the deadline as it stands after the last call (a call may move it).
TEST(CallQueue, DrainUntilADeadlineLooksAgainWhenItComesWithNothingPosted) {
    auto& queue = TMainThreadQueue::Instance();
    using Clock = std::chrono::steady_clock;
    auto until = Clock::now() + std::chrono::hours(1);
    std::thread mover([&] {
        queue.Call([&] { until = Clock::now() + std::chrono::milliseconds(5); });
    });
    // The wait begins with a deadline an hour away, and the one call moves it to 5 ms ahead. The
    // condition is still false right after that call, so the drain must ask for the deadline again
    // or sleep on towards the old one.
    queue.DrainUntil([&] { return Clock::now() >= until; }, [&] { return until; });
    mover.join();
    EXPECT_GE(Clock::now(), until);
}

} // namespace
