#include "platform/vcl/callqueue.h"

#include <cstdio>

#include "platform/vcl/sysutils.h"

namespace vcl {

TMainThreadQueue& TMainThreadQueue::Instance() {
    static TMainThreadQueue queue;
    return queue;
}

bool TMainThreadQueue::Call(std::function<void()> Call) {
    Entry entry;
    entry.call = std::move(Call);
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        queue_.push_back(&entry);
        wake = wakeup_;
    }
    posted_.notify_all();
    if (wake)
        wake();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return entry.finished; });
    return entry.ran;
}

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
        Guarded(entry->call);
        Finish(*entry, true);
    }
}

void TMainThreadQueue::DrainUntil(const std::function<bool()>& Done, bool Run) {
    for (;;) {
        // Taken before Done() is checked: a Notify() between that check and the wait below
        // must still end the wait.
        unsigned long seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = notifications_;
        }
        if (Run)
            Drain();
        else
            DropPending();
        if (Done())
            return;
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [&] { return !queue_.empty() || notifications_ != seen; });
    }
}

void TMainThreadQueue::Notify() {
    {
        std::lock_guard lock(mutex_);
        ++notifications_;
    }
    posted_.notify_all();
}

void TMainThreadQueue::DropPending() {
    std::deque<Entry*> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        for (Entry* entry : dropped) {
            entry->finished = true;
            entry->ran = false;
        }
    }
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
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(Wakeup);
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
