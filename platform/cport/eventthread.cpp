#include "platform/cport/eventthread.h"

#include <utility>

#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"

namespace cport {

namespace {

// Every line event the pack knows, as the operating system's event mask.
constexpr std::uint32_t kEventMask = os::kEvRxChar | os::kEvRxFlag | os::kEvTxEmpty | os::kEvCts |
                                     os::kEvDsr | os::kEvRlsd | os::kEvBreak | os::kEvErr |
                                     os::kEvRing | os::kEvRx80Full;

// The main thread is inside a call of the thread for the length of a scope.
class TInsideCall {
public:
    explicit TInsideCall(int& Depth) : depth_(Depth) { ++depth_; }
    ~TInsideCall() { --depth_; }
    TInsideCall(const TInsideCall&) = delete;
    TInsideCall& operator=(const TInsideCall&) = delete;

private:
    int& depth_;
};

} // namespace

TEventThread::~TEventThread() {
    Stop(false);
    for (auto& r : retired_)
        r->Thread.join();
}

void TEventThread::Start(os::SerialDevice& Device, TBatch Batch, TWaitFailed WaitFailed) {
    Stop(true);
    JoinRetired();
    auto run = std::make_unique<Run>();
    run->Device = &Device;
    Run& r = *run;
    r.Thread =
        std::jthread([this, &r, Batch = std::move(Batch), WaitFailed = std::move(WaitFailed)](
                         std::stop_token stop) { Loop(stop, r, Batch, WaitFailed); });
    current_ = std::move(run);
}

void TEventThread::Stop(bool RunPending) {
    // A handler run during the wait below may start a thread again: that one goes too.
    while (current_) {
        std::unique_ptr<Run> run = std::move(current_);
        run->Thread.request_stop();
        run->Device->CancelWait();
        if (run->Depth > 0) {
            // The thread waits for the call this comes from: waiting for it here would never
            // end (see docs/architecture.md, Threads).
            retired_.push_back(std::move(run));
            return;
        }
        // Other owners' calls run meanwhile whatever RunPending says: only this one is going.
        vcl::TMainThreadQueue::Instance().DrainUntil([&] { return run->Done.load(); },
                                                     RunPending ? nullptr : owner_);
        run->Thread.join();
    }
    JoinRetired();
}

void TEventThread::JoinRetired() {
    std::erase_if(retired_, [](const std::unique_ptr<Run>& r) {
        if (r->Depth > 0)
            return false;
        // Past its last call: it ends at once.
        r->Thread.join();
        return true;
    });
}

void TEventThread::Loop(std::stop_token Stop, Run& R, const TBatch& Batch,
                        const TWaitFailed& WaitFailed) {
    auto& queue = vcl::TMainThreadQueue::Instance();
    try {
        while (!Stop.stop_requested()) {
            std::uint32_t events = 0;
            const os::WinError e = R.Device->WaitEvent(kEventMask, events);
            if (Stop.stop_requested())
                break;
            if (e != os::kErrorSuccess) {
                queue.Call(owner_, [&] {
                    const TInsideCall inside(R.Depth);
                    WaitFailed(e);
                });
                break;
            }
            if (events == 0)
                continue;
            bool keepGoing = false;
            if (!queue.Call(owner_, [&] {
                    const TInsideCall inside(R.Depth);
                    keepGoing = Batch(events);
                }))
                break; // dropped: the owner is going
            // Asked to stop from inside the call, the device may be gone: not touched again.
            if (!keepGoing)
                break;
        }
    } catch (...) {
        // Nothing may leave this thread; the queue itself failed (out of memory).
    }
    R.Done.store(true);
    queue.Notify();
}

} // namespace cport
