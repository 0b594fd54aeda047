// What tolvanectl needs of its console: standard output that passes bytes unchanged, and the
// stop requests (Ctrl-C, SIGTERM) as an event instead of the end of the process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace ctl {

// Standard output takes bytes as they are (no CR added before LF on Windows).
void SetBinaryOutput();

// While it lives, SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and closing the console)
// no longer end the process: each sets Requested() and calls OnStop, on a thread of its own.
// Made before any other thread starts, so that none of them receives the signals.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> OnStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Requested() const noexcept { return requested_.load(); }
    // The exit status a shell reports for the first stop request: 128 + its signal number
    // (130 for SIGINT and Ctrl-C or Ctrl-Break, 143 for SIGTERM and closing the console);
    // 0 while none came.
    int ExitStatus() const noexcept { return status_.load(); }

    struct Native; // the backend's handles

private:
    // A stop request came in: signal Signal, or its counterpart on Windows.
    void Raise(int Signal) {
        int none = 0;
        status_.compare_exchange_strong(none, 128 + Signal);
        requested_.store(true);
        if (onStop_)
            onStop_();
    }
    std::function<void()> onStop_;
    std::atomic<bool> requested_{false};
    std::atomic<int> status_{0};
    std::unique_ptr<Native> native_;
    friend struct Native;
};

} // namespace ctl
