// The main thread's call queue: other threads hand work to the main thread and wait for it.
//
// Qt-free, so the port object and its tests can use it without a GUI. The GUI loop installs
// a wake-up that makes it call Drain() soon; inside nested loops (message boxes, modal
// dialogs) too.
//
// Threads: Call and Notify may be called from any thread but the main one (Notify from the
// main one too); everything else only from the main thread. The wake-up runs on the posting
// threads, one at a time and never after SetWakeup has returned. Who waits for whom through
// this queue: see docs/architecture.md, Threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace vcl {

class TMainThreadQueue {
public:
    static TMainThreadQueue& Instance();

    // Any thread but the main one: queues Call for the main thread and blocks until the main
    // thread has run it (true) or dropped it (false). Returns false at once while the queue
    // is closed. Owner tags the call, so that one owner's calls can be dropped alone.
    bool Call(const void* Owner, std::function<void()> Call);
    bool Call(std::function<void()> Call) { return this->Call(nullptr, std::move(Call)); }

    // Main thread: runs every queued call in order. An exception escaping a call goes to
    // HandleException.
    void Drain();

    // Main thread: waits until Done() holds, running queued calls meanwhile; the calls of
    // Drop (when not null) are dropped instead. Done is checked again after each call and
    // each Notify().
    void DrainUntil(const std::function<bool()>& Done, const void* Drop = nullptr);
    // The same, and Done is checked again once Deadline() has come. Deadline is asked anew
    // before each wait, so it may move; time_point::max() is none.
    using Deadline = std::function<std::chrono::steady_clock::time_point()>;
    void DrainUntil(const std::function<bool()>& Done, const Deadline& Until,
                    const void* Drop = nullptr);

    // Any thread: wakes a DrainUntil so it checks its condition again.
    void Notify();

    // Main thread: drops every queued call, or those of Owner; their callers return false.
    void DropPending();
    void DropPending(const void* Owner);

    // Closed: every pending and later Call returns false without running (shutdown).
    void SetClosed(bool Closed);

    // Main thread. Installed by the GUI loop; called on the posting thread after a call is
    // queued. Returns once no thread is inside the wake-up it replaces, so what that one
    // uses may go right after. The wake-up must not call into this queue.
    void SetWakeup(std::function<void()> Wakeup);

    // Number of calls waiting; tests use it to see that a batch has been posted.
    std::size_t Pending() const;

private:
    struct Entry {
        const void* owner = nullptr;
        std::function<void()> call;
        bool finished = false;
        bool ran = false;
    };

    void Finish(Entry& E, bool Ran);
    // Takes the calls to drop out of the queue (all when All, else Owner's) and releases them.
    void Drop(bool All, const void* Owner);

    mutable std::mutex mutex_;
    std::condition_variable posted_;   // main thread waits here in DrainUntil
    std::condition_variable finished_; // callers wait here
    std::deque<Entry*> queue_;
    // Held while the wake-up runs and while it is replaced, apart from mutex_ so that the
    // main thread can drain while a poster is inside the wake-up.
    std::mutex wakeMutex_;
    std::function<void()> wakeup_;
    bool closed_ = false;
    unsigned long notifications_ = 0;
};

// Where errors that leave a handler go. The application installs its error display; until
// then the message is written to standard error.
void SetExceptionHandler(std::function<void(std::exception_ptr)> Handler);
void HandleException(std::exception_ptr Error);

// Runs Fn and hands anything it throws to HandleException. Every call the platform layer
// makes into program code goes through this, so no exception crosses Qt's event dispatch.
template <class F> void Guarded(F&& Fn) noexcept {
    try {
        Fn();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace vcl
