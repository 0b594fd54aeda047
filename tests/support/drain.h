// Running the main thread's call queue in a test until what it waits for has happened.
// Header-only and free of POSIX, so the Windows tests use it too.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/vcl/callqueue.h"

namespace support {

// Runs the main thread's call queue until Done holds; false if it did not within TimeoutMs
// (a safety net against a hang, not a measure of speed).
inline bool DrainUntil(const std::function<bool()>& Done, int TimeoutMs = 10000) {
    auto& queue = vcl::TMainThreadQueue::Instance();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        queue.Drain();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace support
