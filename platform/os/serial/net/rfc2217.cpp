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

bool Rfc2217Client::Answered() const noexcept {
    // Stale requests go from the front only, so the last request is this call's query.
    return !requests_.empty() && requests_.back().Answered;
}

WinError Rfc2217Client::Outcome() const noexcept {
    for (const Request& r : requests_) {
        // The query's answer is the rate in force, not a check.
        if (r.Stale || r.Optional || r.Query)
            continue;
        if (!r.Answered || r.Answer != r.Value)
            return kErrorInvalidParameter;
    }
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
    // An answer: it belongs to the oldest unanswered request of its kind. The server answers
    // in order, so late answers to stale requests come before any to what was sent since;
    // once the query that ended the stale ones is answered, those still unanswered will stay
    // so and are dropped. An answer that matches nothing is dropped.
    const auto matches = [&](const Request& R) {
        return !R.Answered && R.Command == command &&
               (command != kSetControl || ControlGroup(R.Value) == ControlGroup(value));
    };
    for (bool stale : {true, false}) {
        for (Request& r : requests_) {
            if (r.Stale != stale || !matches(r))
                continue;
            r.Answered = true;
            r.Answer = value;
            if (r.Stale && r.Query)
                std::erase_if(requests_, [](const Request& R) { return R.Stale; });
            return;
        }
    }
}

} // namespace os
