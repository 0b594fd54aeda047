// The port's event thread: waits on the device for line events and hands each batch of them,
// and the failure of a wait, to the main thread through the call queue, waiting until the main
// thread has run it (see docs/architecture.md, Threads).
//
// One object owns everything about the thread: the thread, its done flag, and how deep the
// main thread is inside calls of its own. That depth is what lets a handler stop the thread
// from inside one of its calls: the thread waits for that call, so stopping it then only asks
// it to end, and it is joined once the call has returned.
//
// Threads: every member function runs on the main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/winerror.h"

namespace os {
class SerialDevice;
}

namespace cport {

class TEventThread {
public:
    // Main thread: one batch of events the device reported; false ends delivery.
    using TBatch = std::function<bool(std::uint32_t Events)>;
    // Main thread: the wait on the device failed with Error; delivery has ended.
    using TWaitFailed = std::function<void(os::WinError Error)>;

    // Owner tags the queued calls, so that a stop can drop them (see Stop).
    explicit TEventThread(const void* Owner) : owner_(Owner) {}
    // Stops as Stop(false) does and joins every thread stopped from inside one of its calls.
    ~TEventThread();
    TEventThread(const TEventThread&) = delete;
    TEventThread& operator=(const TEventThread&) = delete;

    // Starts a thread waiting on Device, which must outlive it until Stop. Stops the one
    // running first, if any.
    void Start(os::SerialDevice& Device, TBatch Batch, TWaitFailed WaitFailed);

    // Ends delivery. Idempotent: without a thread running, nothing. From inside one of the
    // running thread's calls (a handler the batch or the failure report runs), the thread is
    // only asked to end: it waits for that call, ends once the call has returned without
    // touching the device again, and is joined later. Otherwise waits until the thread has
    // ended, running queued calls meanwhile: its own too when RunPending, else those are
    // dropped (other owners' calls always run). A handler run meanwhile may stop, restart or
    // stop again: Stop returns once no thread runs.
    void Stop(bool RunPending);

    // A thread is delivering (started and not stopped since).
    bool Running() const { return current_ != nullptr; }

private:
    struct Run {
        os::SerialDevice* Device = nullptr;
        std::atomic<bool> Done{false}; // set by the thread as its last act
        int Depth = 0;       // main thread: calls of this thread the main thread is inside
        std::jthread Thread; // last: starts once the rest exists
    };

    void Loop(std::stop_token Stop, Run& R, const TBatch& Batch, const TWaitFailed& WaitFailed);
    // Joins the threads stopped from inside their own calls that are no longer inside one.
    void JoinRetired();

    const void* owner_;
    std::unique_ptr<Run> current_;
    // Stopped from inside one of their own calls: each ends once that call has returned.
    std::vector<std::unique_ptr<Run>> retired_;
};

} // namespace cport
