// Calls Fire once a time has passed, unless destroyed first: a wait in a test that nothing
// ends then fails instead of hanging the run. Header-only and free of POSIX, so the Windows
// tests use it too. (A plain condition variable: waits of condition_variable_any on a stop
// token were seen to deadlock with MinGW's threads.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace support {

class Watchdog {
public:
    Watchdog(std::chrono::milliseconds After, std::function<void()> Fire)
        : thread_([this, After, Fire = std::move(Fire)] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, After, [this] { return stopped_; }))
                  Fire();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_; // last, so it starts once the others exist
};

} // namespace support
