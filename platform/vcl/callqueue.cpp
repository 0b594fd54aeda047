/*
 * Hands calls from other threads to the thread that drains the queue, blocking each caller until
 * its call has run or been dropped. The queue holds pointers to entries on the callers' own
 * stacks, so an entry must be marked finished exactly when nobody will touch it again. One mutex
 * guards the queue, the entries' flags, the closed flag and the notification count; the wake-up
 * has its own. The functions at the end report exceptions through a replaceable handler, or on
 * standard error.
 */
#include "platform/vcl/callqueue.h"

#include <cstdio>
#include <utility>

#include "platform/vcl/sysutils.h"

namespace vcl {

TMainThreadQueue& TMainThreadQueue::Instance() {
    static TMainThreadQueue queue;
    return queue;
}

bool TMainThreadQueue::Call(const void* Owner, std::function<void()> Call) {
    Entry entry;
    entry.owner = Owner;
    entry.call = std::move(Call);
    {
        std::lock_guard lock(mutex_);
        // Checked under the mutex that guards the push, so no entry can slip in behind the drop in
        // SetClosed.
        if (closed_)
            return false;
        queue_.push_back(&entry);
    }
    posted_.notify_all();
    {
        // Called under its own lock, never as a copy outside it: the main thread frees what
        // the wake-up uses as soon as SetWakeup has replaced it.
        std::lock_guard lock(wakeMutex_);
        if (wakeup_)
            wakeup_();
    }
    std::unique_lock lock(mutex_);
    // Keeps the entry alive while the queue points to it. The only draining thread must not come
    // here: it would wait for itself.
    finished_.wait(lock, [&] { return entry.finished; });
    return entry.ran;
}

// Once the mutex is released the caller may return and E is gone, so the notification touches only
// the queue's own member.
void TMainThreadQueue::Finish(Entry& E, bool Ran) {
    {
        std::lock_guard lock(mutex_);
        E.finished = true;
        E.ran = Ran;
    }
    finished_.notify_all();
}

void TMainThreadQueue::Drain() {
    for (;;) {
        Entry* entry = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
            entry = queue_.front();
            queue_.pop_front();
        }
        // Runs unlocked, so the call may use the queue itself. Already popped, it can no longer be
        // dropped.
        Guarded(entry->call);
        Finish(*entry, true);
    }
}

void TMainThreadQueue::DrainUntil(const std::function<bool()>& Done, const void* Drop) {
    DrainUntil(Done, [] { return std::chrono::steady_clock::time_point::max(); }, Drop);
}

void TMainThreadQueue::DrainUntil(const std::function<bool()>& Done, const Deadline& Until,
                                  const void* Drop) {
    for (;;) {
        // Taken before Done() is checked: a Notify() between that check and the wait below
        // must still end the wait.
        unsigned long seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = notifications_;
        }
        // Repeated each round before draining, so this owner's waiting callers get false instead
        // of having their calls run.
        if (Drop)
            DropPending(Drop);
        Drain();
        if (Done())
            return;
        // Asked anew each round, so the deadline may move. Reaching it only starts another round;
        // Done() alone ends the loop.
        const auto until = Until();
        std::unique_lock lock(mutex_);
        const auto woken = [&] { return !queue_.empty() || notifications_ != seen; };
        if (until == std::chrono::steady_clock::time_point::max())
            posted_.wait(lock, woken);
        else
            posted_.wait_until(lock, until, woken);
    }
}

void TMainThreadQueue::Notify() {
    {
        std::lock_guard lock(mutex_);
        // A count, not a flag: with 4 seen, a notification makes it 5 and every nested wait
        // notices.
        ++notifications_;
    }
    posted_.notify_all();
}

void TMainThreadQueue::DropPending() {
    Drop(true, nullptr);
}

void TMainThreadQueue::DropPending(const void* Owner) {
    Drop(false, Owner);
}

void TMainThreadQueue::Drop(bool All, const void* Owner) {
    bool any = false;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(queue_, [&](Entry* entry) {
            if (!All && entry->owner != Owner)
                return false;
            entry->finished = true;
            entry->ran = false;
            any = true;
            return true;
        });
    }
    if (any)
        finished_.notify_all();
}

void TMainThreadQueue::SetClosed(bool Closed) {
    {
        std::lock_guard lock(mutex_);
        closed_ = Closed;
    }
    if (Closed)
        DropPending();
}

void TMainThreadQueue::SetWakeup(std::function<void()> Wakeup) {
    std::function<void()> old;
    {
        std::lock_guard lock(wakeMutex_);
        // Waits out a wake-up in progress, so the old one is no longer running afterwards.
        old = std::exchange(wakeup_, std::move(Wakeup));
    }
    // Destroyed outside the lock: its captures may have destructors of their own.
}

std::size_t TMainThreadQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

namespace {
std::mutex handlerMutex;
std::function<void(std::exception_ptr)> handler;
} // namespace

void SetExceptionHandler(std::function<void(std::exception_ptr)> Handler) {
    std::lock_guard lock(handlerMutex);
    handler = std::move(Handler);
}

void HandleException(std::exception_ptr Error) {
    std::function<void(std::exception_ptr)> h;
    {
        std::lock_guard lock(handlerMutex);
        // Copied so the handler runs unlocked and may install another.
        h = handler;
    }
    if (h) {
        try {
            h(Error);
            return;
        } catch (...) {
            // The display itself failed; fall through to standard error.
        }
    }
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvane: unknown error\n");
    }
}

} // namespace vcl
