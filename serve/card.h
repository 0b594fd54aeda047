// One card the service owns: the only code that touches its port. Every face turns what its
// clients ask into a Request and submits it here; the card runs requests one at a time, in
// the order they arrived, on the service's thread, and answers each with a Result. What the
// card's state does meanwhile (mask, availability, lines received) reaches whoever
// subscribed.
//
// Threads: Submit, Call, Snapshot, Relay and Subscribe may be called from any thread (Call
// not from the service's own). Done callbacks and listeners run on the service's thread: they
// must not block and must not Call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/config.h"

namespace serve {

class Service;
class CardLine; // the port and its state machine (card.cpp)

inline constexpr int kRelays = 4;

enum class Action {
    On,     // Relays on, the others as they are
    Off,    // Relays off, the others as they are
    Toggle, // Relays over, the others as they are
    Pulse,  // Relays on for PulseFor, then back to the mask before
    Mask,   // every relay as Mask says
    State,  // nothing sent: the result carries the mask
};

struct Request {
    Action What = Action::State;
    std::uint8_t Relays = 0; // On, Off, Toggle, Pulse: bit n-1 for relay n (Card::Relay)
    std::uint8_t Mask = 0;   // Mask: the frame's mask
    std::chrono::milliseconds PulseFor{0};
    // On, Off, Toggle, Pulse: start from this, not the remembered mask.
    std::optional<std::uint8_t> Assume;
};

enum class Outcome {
    Done,        // sent and drained (State: nothing to send)
    Unavailable, // the card is not reachable now; nothing was sent and nothing is kept
    Unknown,     // a relative change with no mask remembered: nothing sent
    Failed,      // the write failed; the card is treated as gone
    Stopping,    // the service is stopping; nothing was sent
};

struct Result {
    Outcome Status = Outcome::Done;
    std::optional<std::uint8_t> Mask; // the mask the card holds after the request
    std::string Error;                // why, when Status is not Done: one line
};

// What the card is now, copied out under its lock.
struct Snapshot {
    std::string Name;                        // the card's name (config), unique in the service
    std::string Port;                        // the COM name or URL it is opened as
    std::array<std::string, kRelays> Relays; // relay n's name at n-1, empty for none
    std::optional<std::uint8_t> Mask;        // none while no mask is known
    bool Available = false;                  // the port is open
};

// What a subscriber hears. Each member may be empty. Called on the service's thread.
struct Listener {
    std::function<void(const Snapshot&)> StateChanged;        // the mask changed
    std::function<void(const Snapshot&)> AvailabilityChanged; // opened or lost
    std::function<void(std::string_view Line)> LineReceived;  // one line the card sent,
                                                              // without its CR LF
    std::function<void(std::string_view Bytes)> BytesReceived; // what the card sent, as it came
};

class Card {
public:
    Card(Service& Owner, CardConfig Config);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const CardConfig& Config() const noexcept { return config_; }
    const std::string& Name() const noexcept { return config_.Name; }

    // The relay (1 to kRelays) Text names: its number ("3") or its name, letter case aside.
    // None for anything else. Names are fixed at load, so this needs no lock.
    std::optional<int> Relay(std::string_view Text) const;

    // Queues R behind every request before it; Done gets the result once it has run (or at
    // once, on the service's thread, when the card is unavailable or the service stops).
    // A pulse's result comes when the relays have gone back.
    void Submit(const Request& R, std::function<void(const Result&)> Done);
    // Submit, waiting for the result. Not from the service's thread.
    Result Call(const Request& R);

    Snapshot State() const;

    // Listener is called until the returned handle goes (after which no call of it starts).
    class Subscription;
    std::unique_ptr<Subscription> Subscribe(Listener L);

    // The service's thread (service.cpp, card.cpp).
    CardLine& Line() noexcept { return *line_; }

private:
    friend class CardLine;
    // The service's thread: the snapshot changes, then the listeners hear of it.
    void SetMask(std::optional<std::uint8_t> Mask);
    void SetAvailable(bool Available);
    void LineIn(std::string_view Line);
    void BytesIn(std::string_view Bytes);
    std::vector<std::shared_ptr<Listener>> Listeners() const;

    Service& owner_;
    const CardConfig config_;
    std::unique_ptr<CardLine> line_;

    mutable std::mutex mutex_; // guards snapshot_ and listeners_
    Snapshot snapshot_;
    struct Entry {
        std::uint64_t Id;
        std::shared_ptr<Listener> L;
    };
    std::vector<Entry> listeners_;
    std::uint64_t nextId_ = 1;
};

class Card::Subscription {
public:
    Subscription(Card& C, std::uint64_t Id) : card_(C), id_(Id) {}
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    Card& card_;
    std::uint64_t id_;
};

// The text of an outcome for a client: "unavailable", "unknown", ...
std::string_view OutcomeName(Outcome O) noexcept;

} // namespace serve
