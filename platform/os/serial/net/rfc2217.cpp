#include "platform/os/serial/net/rfc2217.h"

#include <algorithm>
#include <utility>

#include "platform/os/serial/net/telnet.h"

namespace os {

namespace {

// Client commands; the server answers each with the command + 100.
constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                       kSetControl = 5, kNotifyLineState = 6, kNotifyModemState = 7,
                       kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr std::uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3, kDtrOn = 8, kDtrOff = 9,
                       kRtsOn = 11, kRtsOff = 12;

// SET-CONTROL values come in groups (outbound flow, break, DTR, RTS, inbound flow); an answer
// belongs to the request of its group.
int ControlGroup(std::uint32_t V) {
    if (V <= 3)
        return 0;
    if (V <= 6)
        return 1;
    if (V <= 9)
        return 2;
    if (V <= 12)
        return 3;
    return 4;
}

void AppendComPort(std::uint8_t Command, std::initializer_list<std::uint8_t> Value,
                   std::vector<std::uint8_t>& Out) {
    std::vector<std::uint8_t> body{Command};
    body.insert(body.end(), Value.begin(), Value.end());
    TelnetCodec::AppendSubnegotiation(telnet::kOptComPort, body, Out);
}

} // namespace

void Rfc2217Client::Add(std::uint8_t Command, std::uint32_t Value, bool Optional,
                        std::initializer_list<std::uint8_t> Bytes, std::vector<std::uint8_t>& Out) {
    AppendComPort(Command, Bytes, Out);
    requests_.push_back({Command, Value, Optional});
}

void Rfc2217Client::StaleRequests() noexcept {
    for (Request& r : requests_)
        r.Stale = true;
}

void Rfc2217Client::RequestRateQuery(std::vector<std::uint8_t>& Out) {
    StaleRequests();
    Add(kSetBaudRate, 0, false, {0, 0, 0, 0}, Out);
    requests_.back().Query = true;
}

void Rfc2217Client::AppendPurgeReceived(std::vector<std::uint8_t>& Out) {
    AppendComPort(kPurgeData, {1}, Out);
}

void Rfc2217Client::RequestSettings(const LineSettings& S, std::vector<std::uint8_t>& Out) {
    std::uint8_t parity = 1;
    switch (S.Parity) {
    case Parity::None:
        parity = 1;
        break;
    case Parity::Odd:
        parity = 2;
        break;
    case Parity::Even:
        parity = 3;
        break;
    case Parity::Mark:
        parity = 4;
        break;
    case Parity::Space:
        parity = 5;
        break;
    }
    // RFC 2217's codes: 1 for one stop bit, 2 for two, 3 for 1.5. The server's answer is the
    // result: ser2net leaves 1.5 unanswered, a refused setting.
    const std::uint8_t stop = S.StopBits == StopBits::One ? 1 : S.StopBits == StopBits::Two ? 2 : 3;
    // One flow control for both directions, as CRTSCTS is on Linux.
    const std::uint8_t flow = (S.OutxCtsFlow || S.Rts == RtsControl::Handshake) ? kFlowHardware
                              : (S.OutX || S.InX)                               ? kFlowXonXoff
                                                                                : kFlowNone;
    const std::uint32_t baud = S.BaudRate;

    StaleRequests();
    Add(kSetBaudRate, baud, false,
        {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
         static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)},
        Out);
    Add(kSetDataSize, S.ByteSize, false, {S.ByteSize}, Out);
    Add(kSetParity, parity, false, {parity}, Out);
    Add(kSetStopSize, stop, false, {stop}, Out);
    Add(kSetControl, flow, false, {flow}, Out);
    // DTR and RTS handshake: held raised, as on a local port.
    const std::uint8_t dtr = S.Dtr != DtrControl::Disable ? kDtrOn : kDtrOff;
    Add(kSetControl, dtr, true, {dtr}, Out);
    if (S.Rts != RtsControl::Handshake) {
        const std::uint8_t rts = S.Rts == RtsControl::Enable ? kRtsOn : kRtsOff;
        Add(kSetControl, rts, true, {rts}, Out);
    }
    // A server handles requests in order, so once this query of the rate is answered, a
    // request still unanswered will stay so: an unanswered DTR or RTS request (ser2net in
    // front of a pty never answers them) means a device without modem lines, as a local pty
    // has none; any other is a setting the server did not take. No fixed wait.
    Add(kSetBaudRate, 0, false, {0, 0, 0, 0}, Out);
    requests_.back().Query = true;
}

namespace {

// The query of a setting's value in force: the command with 0; for SET-CONTROL the query of
// the setting's group (outbound flow control, BREAK, DTR, RTS, inbound flow control).
std::uint8_t QueryValue(std::uint8_t Command, std::uint32_t Value) {
    constexpr std::uint8_t kGroupQuery[] = {0, 4, 7, 10, 13};
    return Command == kSetControl ? kGroupQuery[ControlGroup(Value)] : 0;
}

bool SameGroup(std::uint8_t Command, std::uint32_t A, std::uint32_t B) {
    return Command != kSetControl || ControlGroup(A) == ControlGroup(B);
}

} // namespace

void Rfc2217Client::RequestFollowUps(std::vector<std::uint8_t>& Out) {
    const bool ended = std::any_of(requests_.begin(), requests_.end(), [](const Request& R) {
        return !R.Stale && R.Query && R.Answered;
    });
    if (!ended)
        return;
    std::vector<Request> followUps;
    for (Request& r : requests_) {
        if (!r.Setting() || r.Answered || r.FollowedUp)
            continue;
        r.FollowedUp = true;
        const std::uint8_t q = QueryValue(r.Command, r.Value);
        if (r.Command == kSetBaudRate)
            AppendComPort(r.Command, {0, 0, 0, 0}, Out);
        else
            AppendComPort(r.Command, {q}, Out);
        Request f{r.Command, q, false};
        f.FollowUp = true;
        followUps.push_back(f);
    }
    if (followUps.empty())
        return;
    // A query of the rate ends the follow-ups as the first query ended the settings: a
    // server that answers none of a setting, not even its query, has not taken it.
    AppendComPort(kSetBaudRate, {0, 0, 0, 0}, Out);
    Request end{kSetBaudRate, 0, false};
    end.FollowUp = end.LastFollowUp = true;
    followUps.push_back(end);
    requests_.insert(requests_.end(), followUps.begin(), followUps.end());
}

bool Rfc2217Client::Answered() const noexcept {
    const bool ended = std::any_of(requests_.begin(), requests_.end(), [](const Request& R) {
        return !R.Stale && R.Query && R.Answered;
    });
    if (!ended)
        return false;
    if (std::any_of(requests_.begin(), requests_.end(), [](const Request& R) {
            return !R.Stale && R.LastFollowUp && R.Answered;
        }))
        return true;
    // A setting left unanswered is settled once its follow-up is answered.
    for (const Request& r : requests_) {
        if (!r.Setting() || r.Answered)
            continue;
        const bool settled =
            std::any_of(requests_.begin(), requests_.end(), [&](const Request& F) {
                return !F.Stale && F.FollowUp && F.Answered && F.Command == r.Command &&
                       SameGroup(r.Command, F.Value, r.Value);
            });
        if (!settled)
            return false;
    }
    return true;
}

WinError Rfc2217Client::Outcome() const noexcept {
    // A setting is answered only as asked: one that never was is not in force.
    for (const Request& r : requests_)
        if (r.Setting() && !r.Answered)
            return kErrorInvalidParameter;
    return kErrorSuccess;
}

std::uint32_t Rfc2217Client::TakeEvents() noexcept {
    return std::exchange(pendingEvents_, 0);
}

std::uint32_t Rfc2217Client::TakeLineErrors() noexcept {
    return std::exchange(lineErrors_, 0);
}

void Rfc2217Client::OnSubnegotiation(std::span<const std::uint8_t> Sub) {
    if (Sub.size() < 3 || Sub[0] != telnet::kOptComPort || Sub[1] < kServerOffset)
        return;
    const std::uint8_t command = static_cast<std::uint8_t>(Sub[1] - kServerOffset);
    std::uint32_t value = Sub[2];
    if (command == kSetBaudRate) {
        if (Sub.size() < 6)
            return;
        value = std::uint32_t(Sub[2]) << 24 | std::uint32_t(Sub[3]) << 16 |
                std::uint32_t(Sub[4]) << 8 | Sub[5];
    }
    if (command == kNotifyModemState) {
        const std::uint32_t lines = value & (kMsCtsOn | kMsDsrOn | kMsRingOn | kMsRlsdOn);
        const std::uint32_t changed = lines ^ modem_;
        if (changed & kMsCtsOn)
            pendingEvents_ |= kEvCts;
        if (changed & kMsDsrOn)
            pendingEvents_ |= kEvDsr;
        if (changed & kMsRingOn)
            pendingEvents_ |= kEvRing;
        if (changed & kMsRlsdOn)
            pendingEvents_ |= kEvRlsd;
        modem_ = lines; // the MS_*_ON bits are the RFC's state bits
        return;
    }
    if (command == kNotifyLineState) {
        std::uint32_t errors = 0;
        if (value & 0x02)
            errors |= kCeOverrun;
        if (value & 0x04)
            errors |= kCeRxParity;
        if (value & 0x08)
            errors |= kCeFrame;
        if (value & 0x10) {
            errors |= kCeBreak;
            pendingEvents_ |= kEvBreak;
        }
        if (errors) {
            lineErrors_ |= errors;
            pendingEvents_ |= kEvErr;
        }
        return;
    }
    // An answer: it belongs to the oldest unanswered request of its kind that it answers, a
    // setting only when it says what was asked. The server answers in order, so late answers
    // to stale requests come before any to what was sent since; once a stale query is
    // answered, the stale requests before it still unanswered will stay so and are dropped.
    // An answer that matches nothing is another client's, or the line's state changing.
    const auto matches = [&](const Request& R, bool Any) {
        return !R.Answered && R.Command == command && R.TakesAny() == Any &&
               (Any || R.Value == value) && SameGroup(command, R.Value, value);
    };
    for (bool stale : {true, false}) {
        for (bool any : {false, true}) {
            for (auto r = requests_.begin(); r != requests_.end(); ++r) {
                if (r->Stale != stale || !matches(*r, any))
                    continue;
                r->Answered = true;
                r->Answer = value;
                if (r->Stale && r->TakesAny())
                    requests_.erase(std::remove_if(requests_.begin(), r + 1,
                                                   [](const Request& R) { return R.Stale; }),
                                    r + 1);
                return;
            }
        }
    }
}

} // namespace os
