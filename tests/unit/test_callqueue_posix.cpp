// The call queue's wake-up, with a thread seen waiting through /proc.
#include "platform/vcl/callqueue.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/threads.h"

namespace {

using vcl::TMainThreadQueue;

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
