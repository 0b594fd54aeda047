#include "platform/vcl/callqueue.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/threads.h"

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
    vcl::SetExceptionHandler(nullptr);
    EXPECT_EQ(seen, "boom");
    EXPECT_TRUE(result);
}

// The application clears the wake-up and frees what it uses at once (the Qt one posts to an
// object of the application). A poster already inside the wake-up must be out of it by then.
TEST(CallQueue, ClearingTheWakeupWaitsForAPosterInsideIt) {
    auto& queue = TMainThreadQueue::Instance();
    auto state = std::make_unique<std::atomic<int>>(0); // what the wake-up uses
    std::atomic<std::atomic<int>*> alive = state.get();
    std::atomic<bool> inside = false, release = false, usedAfterFree = false;
    queue.SetWakeup([&] {
        inside = true;
        while (!release)
            std::this_thread::yield();
        // Still in the wake-up: what it uses must still be there.
        if (std::atomic<int>* s = alive.load())
            ++*s;
        else
            usedAfterFree = true;
    });
    bool ran = false;
    std::thread poster([&] { queue.Call([&] { ran = true; }); });
    while (!inside)
        std::this_thread::yield();

    std::atomic<pid_t> clearerId = 0;
    std::atomic<bool> cleared = false;
    std::thread clearer([&] {
        clearerId = support::ThreadId();
        queue.SetWakeup(nullptr);
        alive = nullptr; // as the application frees its dispatcher
        cleared = true;
    });
    while (clearerId == 0)
        std::this_thread::yield();
    // Either the clearer waits for the poster to leave the wake-up, or it went ahead.
    ASSERT_TRUE(support::WaitUntilSleepsIn(clearerId, support::FutexCalls(),
                                           [&] { return cleared.load(); }));
    release = true;
    clearer.join();
    queue.DrainUntil([&] { return ran; });
    poster.join();
    EXPECT_FALSE(usedAfterFree) << "SetWakeup returned while a poster was inside the wake-up";
    EXPECT_EQ(*state, 1);
}

} // namespace
