// RFC 2217, the telnet COM-PORT-OPTION, from the client's side and without I/O: the requests
// that apply a port's line settings, the server's answers matched to them, and its
// notifications of the modem lines and line errors. The network line sends what this builds
// and feeds it the COM-PORT subnegotiations the telnet codec finds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/os/serial/serial.h"
#include "platform/os/winerror.h"

namespace os {

class Rfc2217Client {
public:
    // Appends to Out the requests that apply S (rate, data bits, parity, stop bits, flow
    // control, DTR, RTS) and a query of the rate after them. Requests of an earlier call
    // still unanswered (it gave up) become stale: their late answers are told apart from
    // the answers to these.
    void RequestSettings(const LineSettings& S, std::vector<std::uint8_t>& Out);
    // Appends a query of the rate alone: a server answers it once its device is open.
    void RequestRateQuery(std::vector<std::uint8_t>& Out);
    // Appends PURGE-DATA for the server's buffer of data received from its line (no answer
    // is awaited).
    static void AppendPurgeReceived(std::vector<std::uint8_t>& Out);

    // A COM-PORT subnegotiation's body (the option byte first): an answer or a notification.
    // A server that several clients share (ser2net) sends each of them the answers to the
    // others' requests too, so an answer is taken for a setting only when it says what was
    // asked; the queries (the rate query, the follow-ups) take any answer of their kind. A
    // stale request is matched first. What matches nothing tells the line's state to
    // someone else and is dropped. Anything else is ignored.
    void OnSubnegotiation(std::span<const std::uint8_t> Body);

    // Once the query that ends the requests is answered (perhaps by another client's answer
    // of its kind), the settings still unanswered are asked after once more: a query each,
    // which the server answers with the value in force, and a query of the rate to end them.
    // Appends those queries to Out (nothing when none is due or they went already).
    void RequestFollowUps(std::vector<std::uint8_t>& Out);
    // True once the query that ends the requests has been answered and every setting is
    // answered as asked or its follow-up has been answered, or the follow-ups have ended.
    bool Answered() const noexcept;
    // Once Answered: kErrorInvalidParameter when a setting is not in force as asked (the
    // server answered it and its follow-up with another value, or left it unanswered), else
    // kErrorSuccess. DTR and RTS requests need no answer: a server whose device has no modem
    // lines (a pty) leaves them unanswered.
    WinError Outcome() const noexcept;
    void ForgetRequests() noexcept { requests_.clear(); }

    std::uint32_t ModemStatus() const noexcept { return modem_; } // MS_*_ON
    // EV_* from notifications not yet taken; Take clears them.
    std::uint32_t PendingEvents() const noexcept { return pendingEvents_; }
    std::uint32_t TakeEvents() noexcept;
    // CE_* from notifications since the last take.
    std::uint32_t TakeLineErrors() noexcept;

private:
    struct Request {
        std::uint8_t Command;
        std::uint32_t Value;
        bool Optional; // DTR/RTS
        bool Answered = false;
        std::uint32_t Answer = 0;
        bool Query = false;      // the rate query that ends a call's requests
        bool FollowUp = false;   // a query of a setting left unanswered, after the end
        bool FollowedUp = false; // a setting whose follow-up went out
        bool LastFollowUp = false; // the query of the rate that ends the follow-ups
        bool Stale = false;      // of a call that gave up; its answer may still come
        bool TakesAny() const noexcept { return Query || FollowUp; }
        // A setting of the current call that must be in force as asked.
        bool Setting() const noexcept { return !Stale && !Optional && !TakesAny(); }
    };
    // Marks what is left of an earlier call stale.
    void StaleRequests() noexcept;
    void Add(std::uint8_t Command, std::uint32_t Value, bool Optional,
             std::initializer_list<std::uint8_t> Bytes, std::vector<std::uint8_t>& Out);

    std::vector<Request> requests_;
    std::uint32_t modem_ = 0;         // MS_*_ON bits from the last NOTIFY-MODEMSTATE
    std::uint32_t pendingEvents_ = 0; // EV_* from notifications not yet reported
    std::uint32_t lineErrors_ = 0;    // CE_* from notifications not yet taken
};

} // namespace os
