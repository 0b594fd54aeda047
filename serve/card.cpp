/*
 * Carries requests from any thread to the card's line on the service's thread, and carries the
 * line's news back to subscribers. Submit posts a request; Call does the same and waits on a
 * promise. In the other direction SetMask and SetAvailable change the snapshot under the mutex,
 * then call a copy of the listener list with the mutex free.
 */
#include "serve/card.h"

#include <future>
#include <utility>

#include "ctl/options.h"
#include "platform/os/ascii.h"
#include "serve/cardline.h"
#include "serve/service.h"

namespace serve {

std::string_view OutcomeName(Outcome O) noexcept {
    switch (O) {
    case Outcome::Done:
        return "done";
    case Outcome::Unavailable:
        return "unavailable";
    case Outcome::Unknown:
        return "unknown";
    case Outcome::Failed:
        return "failed";
    case Outcome::Stopping:
        return "stopping";
    }
    return "failed";
}

Card::Card(Service& Owner, CardConfig Config) : owner_(Owner), config_(std::move(Config)) {
    snapshot_.Name = config_.Name;
    snapshot_.Port = config_.Line.Port.value_or("");
    snapshot_.Relays = config_.Relays;
    line_ = std::make_unique<CardLine>(*this, Owner);
}

// Defaulted here, where CardLine is a complete type, because the unique_ptr must be able to delete
// it.
Card::~Card() = default;

std::optional<int> Card::Relay(std::string_view Text) const {
    if (const auto n = ctl::ParseRelayNumber(Text))
        return n;
    // Unnamed relays are skipped, so their empty names never match an empty text.
    for (int n = 1; n <= kRelays; ++n)
        if (!config_.Relays[n - 1].empty() && os::EqualNoCase(config_.Relays[n - 1], Text))
            return n;
    return std::nullopt;
}

void Card::Submit(const Request& R, std::function<void(const Result&)> Done) {
    // Shared, because the fallback below still needs Done when Post refuses the lambda.
    auto done = std::make_shared<std::function<void(const Result&)>>(std::move(Done));
    if (!owner_.Post([this, R, done] { line_->Enqueue(R, std::move(*done)); })) {
        Result r;
        r.Status = Outcome::Stopping;
        r.Mask = State().Mask;
        r.Error = "the service is stopping";
        (*done)(r);
    }
}

Result Card::Call(const Request& R) {
    // std::function needs a callable it can copy and a promise can only be moved, so the lambda
    // shares it. On the service's thread get() would wait for work that this same thread has to
    // run.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    Submit(R, [promise](const Result& Res) { promise->set_value(Res); });
    return future.get();
}

Snapshot Card::State() const {
    const std::lock_guard lock(mutex_);
    return snapshot_;
}

std::unique_ptr<Card::Subscription> Card::Subscribe(Listener L) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    listeners_.push_back({id, std::make_shared<Listener>(std::move(L))});
    return std::make_unique<Subscription>(*this, id);
}

Card::Subscription::~Subscription() {
    const std::lock_guard lock(card_.mutex_);
    std::erase_if(card_.listeners_, [&](const Entry& E) { return E.Id == id_; });
}

// The shared pointers keep a listener alive through its call, even when that call ends its own
// subscription.
std::vector<std::shared_ptr<Listener>> Card::Listeners() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Listener>> out;
    for (const Entry& e : listeners_)
        out.push_back(e.L);
    return out;
}

void Card::SetMask(std::optional<std::uint8_t> Mask) {
    Snapshot snap;
    {
        const std::lock_guard lock(mutex_);
        snapshot_.Mask = Mask;
        snap = snapshot_;
    }
    // The mutex is not recursive, so it is released before the calls: a listener may itself use
    // State or Subscribe.
    for (const auto& l : Listeners())
        if (l->StateChanged)
            l->StateChanged(snap);
}

void Card::SetAvailable(bool Available) {
    Snapshot snap;
    {
        const std::lock_guard lock(mutex_);
        if (snapshot_.Available == Available)
            return;
        snapshot_.Available = Available;
        snap = snapshot_;
    }
    for (const auto& l : Listeners())
        if (l->AvailabilityChanged)
            l->AvailabilityChanged(snap);
}

void Card::BytesIn(std::string_view Bytes) {
    for (const auto& l : Listeners())
        if (l->BytesReceived)
            l->BytesReceived(Bytes);
}

void Card::LineIn(std::string_view Line) {
    for (const auto& l : Listeners())
        if (l->LineReceived)
            l->LineReceived(Line);
}

} // namespace serve
