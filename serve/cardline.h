// The service's side of one card: its port, its queue of requests and the rules of
// reconnecting, all on the service's thread. Card (card.h) is what the faces see of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "ctl/reopenpause.h"
#include "platform/cport/comport.h"
#include "serve/card.h"

namespace serve {

class CardLine {
public:
    CardLine(Card& Owner, Service& S);
    ~CardLine();

    // Sets the port up and opens it, or starts retrying.
    void Start();
    // Queues R; runs it at once when nothing is ahead of it.
    void Enqueue(const Request& R, std::function<void(const Result&)> Done);
    // From now on every request is answered Stopping; those waiting are answered so now.
    void Refuse();
    // Ends a pulse in its hold (the relays go back), sends the stop mask and drains it,
    // and closes the port.
    void Finish();

private:
    struct Pending {
        Request R;
        std::function<void(const Result&)> Done;
    };
    void TryOpen();
    void Opened();
    void Lost(const std::string& Why);
    void Pump();
    void Run(Pending P);
    void EndPulse();
    // Sends one frame and drains it, then records it. On failure the card is lost and the
    // error is returned.
    std::optional<std::string> Send(std::uint8_t Mask);
    void Received(int Count);
    // The configured relay names into the line's record, so tolvanectl knows them too.
    void RecordNames();
    void Answer(Pending& P, Outcome O, std::string Error = {});
    void FailAll(Outcome O, const std::string& Why);

    Card& card_;
    Service& service_;
    cport::TComPort port_{nullptr};
    bool configured_ = false;
    bool refusing_ = false;
    bool startSent_ = false;
    bool reported_ = false; // the current outage has been logged
    std::optional<std::uint8_t> mask_;
    std::deque<Pending> queue_;
    std::optional<Pending> pulse_; // a pulse in its hold
    std::uint8_t pulseBack_ = 0;
    std::uint64_t pulseTimer_ = 0;
    std::uint64_t retryTimer_ = 0;
    std::optional<ctl::ReopenPause> pause_; // once the card's port is named
    std::string partial_; // a received line not yet ended
};

} // namespace serve
