// What tolvanectl needs of its console: standard output that passes bytes unchanged, and the
// stop requests (Ctrl-C, SIGTERM) as an event instead of the end of the process.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace ctl {

// Standard output takes bytes as they are (no CR added before LF on Windows), and a reader
// that went away makes a write fail (EPIPE) instead of ending the process (SIGPIPE).
void SetBinaryOutput();

// Writes Text, in the ANSI code page (messages, translated texts), to Stream and flushes it.
// A Windows console gets it as characters, so that it shows the right letters in its own
// code page; a file or a pipe gets the bytes unchanged. False when the write failed.
bool WriteText(std::FILE* Stream, std::string_view Text);

// While it lives, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console or the session) no longer end the process: each sets Requested() and calls OnStop, on a
// thread of its own. Made before any other thread starts, so that none of them receives the
// signals. On Windows the system ends the process once a closing console's handler returns,
// so the handler waits (up to 4.5 s) until this object goes, after the port is closed.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> OnStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Requested() const noexcept { return requested_.load(); }
    // The exit status a shell reports for the first stop request: 128 + its signal number
    // (130 for SIGINT and Ctrl-C or Ctrl-Break, 143 for SIGTERM and closing the console, 129
    // for SIGHUP);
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
