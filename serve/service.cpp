/*
 * Runs the cards and faces from one loop, fed by functions posted from any thread and by timers
 * set on the loop's own thread. Post and Stop change the shared state under mutex_, then notify
 * the main thread's queue so that the waiting loop looks again. Each turn runs the posted batch,
 * then the due timers. The shutdown after the loop depends on its order.
 */
#include "serve/service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/cport/portstate.h"
#include "platform/os/ascii.h"
#include "platform/vcl/callqueue.h"
#include "serve/cardline.h"
#include "serve/log.h"

namespace serve {

Service::Service(ServiceConfig Config) : config_(std::move(Config)) {
    for (CardConfig& c : config_.Cards) {
        // A card configured without relay names keeps those remembered for its line (given
        // with tolvanectl or an earlier configuration); names configured replace them.
        const bool named = std::any_of(c.Relays.begin(), c.Relays.end(),
                                       [](const std::string& N) { return !N.empty(); });
        // The names go through the reference into config_ itself, before the Card is made from it,
        // so Config() shows them too.
        cport::PortState state;
        if (!named && cport::ReadPortState(c.Line.Port.value_or(""), state) == os::kErrorSuccess &&
            cport::CheckRelayNames(state).empty())
            for (std::size_t n = 0; n < c.Relays.size(); ++n)
                c.Relays[n] = state.Relays[n].Name;
        cards_.push_back(std::make_unique<Card>(*this, c));
    }
}

Service::~Service() = default;

Card* Service::FindCard(std::string_view Name) const {
    for (const auto& c : cards_)
        if (os::EqualNoCase(c->Name(), Name))
            return c.get();
    return nullptr;
}

void Service::AddFace(std::unique_ptr<Face> F) {
    faces_.push_back(std::move(F));
}

bool Service::Stopping() const noexcept {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

// The first caller's status stays: Stop(143) followed by Stop(0) makes Run return 143.
void Service::Stop(int Status) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_)
            status_ = Status;
        stopping_ = true;
    }
    vcl::TMainThreadQueue::Instance().Notify();
}

bool Service::Post(std::function<void()> Fn) {
    {
        // Testing stopping_ and adding under one lock means that whatever was accepted is in
        // posted_ before the stop, so the last RunPosted in Run finds it.
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        posted_.push_back(std::move(Fn));
    }
    vcl::TMainThreadQueue::Instance().Notify();
    return true;
}

std::uint64_t Service::At(TimePoint When, std::function<void()> Fn) {
    const std::uint64_t id = nextTimer_++;
    timers_.push_back({When, id, std::move(Fn)});
    return id;
}

void Service::Cancel(std::uint64_t Id) {
    std::erase_if(timers_, [&](const Timer& T) { return T.Id == Id; });
}

// With no timers this is TimePoint::max(), which the loop never reaches, so only a post or a stop
// ends its wait.
Service::TimePoint Service::NextTimer() const {
    TimePoint next = TimePoint::max();
    for (const Timer& t : timers_)
        next = std::min(next, t.When);
    return next;
}

void Service::RunPosted() {
    std::vector<std::function<void()>> batch;
    {
        const std::lock_guard lock(mutex_);
        // The swap lets the batch run without mutex_, which a function calling Post would
        // otherwise lock twice. What it posts waits for the next batch.
        batch.swap(posted_);
    }
    for (auto& fn : batch)
        vcl::Guarded(fn);
}

void Service::RunTimers() {
    const TimePoint now = std::chrono::steady_clock::now();
    // A timer may set or cancel others: take the due ones out first, earliest first.
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();)
        if (it->When <= now) {
            due.push_back(std::move(*it));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    // Ids rise with each At, so timers set for the same moment run in the order they were set.
    std::sort(due.begin(), due.end(), [](const Timer& A, const Timer& B) {
        return A.When < B.When || (A.When == B.When && A.Id < B.Id);
    });
    for (Timer& t : due)
        vcl::Guarded(t.Fn);
}

int Service::Run() {
    auto& queue = vcl::TMainThreadQueue::Instance();
    std::vector<Face*> started;
    // Stops only the faces whose Start returned, last started first; one that threw is not in the
    // list.
    auto stopFaces = [&] {
        for (auto it = started.rbegin(); it != started.rend(); ++it)
            (*it)->Stop();
        started.clear();
    };
    for (const auto& f : faces_) {
        try {
            f->Start(*this);
            started.push_back(f.get());
        } catch (const std::exception& e) {
            Log(Priority::Error, std::string(f->Name()) + ": " + e.what());
            stopFaces();
            Stop(1);
            return 1;
        }
    }
    for (const auto& c : cards_)
        c->Line().Start();
    Log(Priority::Notice, "serving " + std::to_string(cards_.size()) +
                              (cards_.size() == 1 ? " card" : " cards"));

    auto posted = [&] {
        const std::lock_guard lock(mutex_);
        return stopping_ || !posted_.empty();
    };
    while (!Stopping()) {
        queue.DrainUntil([&] { return posted() || std::chrono::steady_clock::now() >= NextTimer(); },
                         [&] { return NextTimer(); });
        RunPosted();
        RunTimers();
    }
    Log(Priority::Notice, "stopping");
    // What came in before the stop is answered (Stopping); later Posts are refused and
    // their callers answered on their own threads, so a face's threads waiting on a card
    // are let go before the face is stopped.
    for (const auto& c : cards_)
        c->Line().Refuse();
    RunPosted();
    stopFaces();
    for (const auto& c : cards_)
        c->Line().Finish();
    timers_.clear();
    Log(Priority::Notice, "stopped");
    // Other threads may still call Stop here, so the status is read under the lock.
    const std::lock_guard lock(mutex_);
    return status_;
}

} // namespace serve
