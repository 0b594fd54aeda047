// Network serial ports: a ser2net (or any RFC 2217) server on the card's machine, reached by
// a URL, rfc2217://HOST:PORT (telnet with the COM-PORT-OPTION: line settings and modem lines
// travel with the data) or socket://HOST:PORT (raw TCP, bytes only). The serial device hands
// every call to a NetLine when the device map names such a URL.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/serial.h"
#include "platform/os/winerror.h"

namespace os {

enum class NetScheme { Rfc2217, Socket };

struct NetUrl {
    NetScheme Scheme = NetScheme::Rfc2217;
    std::string Host; // a name or an address; an IPv6 address without its brackets
    std::uint16_t Port = 0;
};

// True when Text has the shape of a URL ("scheme://..."), whatever the scheme: such a name is
// never a device node, and an unknown scheme is a missing port rather than a path.
bool LooksLikeUrl(std::string_view Text) noexcept;

// The scheme, host and port of rfc2217://HOST:PORT or socket://HOST:PORT (scheme in any
// letter case, an IPv6 host in brackets, port 1..65535, nothing after it); nullopt for any
// other text.
std::optional<NetUrl> ParseNetUrl(std::string_view Text);

// One connection to a network serial port. Every call is safe from the port's event thread
// (WaitEvent) and the main thread (the rest) at once; one lock keeps the telnet stream whole.
class NetLine {
public:
    // Looks the host up and connects, bounded by kConnectMs in all: 2 for a name that does
    // not resolve or a refused connection, 121 for no answer within the bound. For rfc2217
    // also negotiates binary mode both ways and the COM-PORT-OPTION and waits until the
    // server's device is open, within the same bound: 2 when it would not open, 5 when
    // another client holds the port.
    static WinError Connect(const NetUrl& Url, std::unique_ptr<NetLine>& Line);

    // Takes over Fd, a connected non-blocking stream socket, as a port of Scheme without any
    // negotiation (Connect negotiates): for a server's stream that comes from elsewhere.
    static WinError Adopt(int Fd, NetScheme Scheme, std::unique_ptr<NetLine>& Line);

    ~NetLine(); // closes the connection
    NetLine(const NetLine&) = delete;
    NetLine& operator=(const NetLine&) = delete;

    int Fd() const noexcept { return fd_; }

    // Sends the line settings (rfc2217) and checks the server's answers: 87 when one answers
    // with a different value, 121 when one goes unanswered within kAnswerMs. DTR and RTS
    // requests a server leaves unanswered (a pty behind it) are a device without modem lines.
    // socket:// sends nothing.
    WinError SetState(const LineSettings& S);
    WinError Write(std::span<const std::byte> Data, std::size_t& Written, const Timeouts& T);
    WinError Read(std::span<std::byte> Buffer, std::size_t& Read, const Timeouts& T,
                  bool DiscardNull);
    WinError WaitEvent(std::uint32_t Mask, std::uint32_t& Events, int WakeFd);
    // Waits until what was written has reached the server (the socket's send queue is
    // empty), at most the write total timeout for what was waiting: 1460 when that passes.
    WinError DrainOutput(const Timeouts& T);
    WinError Purge(std::uint32_t Flags);
    WinError ClearError(std::uint32_t& Errors, std::uint32_t& InQueue, std::uint32_t& OutQueue);
    WinError ModemStatus(std::uint32_t& Status);

    // Bound of the name lookup, the connect and the negotiation together, in ms.
    static constexpr int kConnectMs = 3000;
    // Bound of the answers to one SetState, in ms.
    static constexpr int kAnswerMs = 3000;

private:
    struct Token {
        explicit Token() = default;
    };

public:
    NetLine(Token, int Fd, int DataFd, NetScheme Scheme) noexcept;

private:
    using Clock = std::chrono::steady_clock;

    // An RFC 2217 request waiting for its answer.
    struct Request {
        std::uint8_t Command;
        std::uint32_t Value;
        bool Optional; // DTR/RTS: a server without modem lines leaves these unanswered
        bool Answered = false;
        std::uint32_t Answer = 0;
    };

    enum class Parse { Data, Iac, Option, Sub, SubIac };

    WinError Negotiate(Clock::time_point Deadline);
    // Moves whatever the socket holds (up to the receive limit) into the receive buffer,
    // decoding telnet; sets lost_ when the connection is gone. With WakeWaiter, tells a
    // waiting WaitEvent when that gave it something to report.
    void PumpLocked(bool WakeWaiter);
    void Decode(const std::uint8_t* Data, std::size_t Size);
    void OnOption(std::uint8_t Verb, std::uint8_t Option);
    void OnSubnegotiation();
    void Reply(std::uint8_t Verb, std::uint8_t Option);
    // Sends as much of the queue as the socket takes now; true when it is empty.
    bool FlushQueueLocked();
    // Queues Bytes (telnet commands) and sends the queue whole, bounded by Deadline: 121 when
    // the bound passed, 1117 when the connection is gone.
    WinError SendAllLocked(std::span<const std::uint8_t> Bytes, Clock::time_point Deadline);
    // Waits until the socket is readable (unless the receive buffer is full) or, with
    // Write, writable, or until Deadline (Clock::time_point::max() for no bound). Pumps
    // what came. False when the bound passed.
    // With Abortable, a stop request (AbortOpens) ends the wait too.
    bool WaitLocked(Clock::time_point Deadline, bool Write, bool Abortable = false);
    std::size_t AvailableLocked() const noexcept { return rx_.size() - rxHead_; }
    void ConsumeLocked(std::size_t N);

    std::mutex lock_;
    int fd_;
    int dataFd_; // eventfd: data or news came in through a call other than WaitEvent
    NetScheme scheme_;
    bool lost_ = false;

    std::vector<std::uint8_t> rx_; // decoded data; rx_[rxHead_..] not yet read
    std::size_t rxHead_ = 0;
    // Of the unread data, how much WaitEvent has reported already: the rest is new.
    std::size_t reportedUnread_ = 0;
    // Bytes that must go out before anything else: negotiation answers, and the second
    // byte of a 0xFF pair a timed-out write cut.
    std::vector<std::uint8_t> txQueue_;

    Parse parse_ = Parse::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    // Telnet options in force on our side and on the server's, and those we asked for and
    // are waiting for an answer on.
    bool us_[256] = {}, him_[256] = {}, askedUs_[256] = {}, askedHim_[256] = {};

    std::vector<Request> requests_;
    std::uint32_t modem_ = 0;         // MS_*_ON bits from the last NOTIFY-MODEMSTATE
    std::uint32_t pendingEvents_ = 0; // EV_* from notifications not yet reported
    std::uint32_t lineErrors_ = 0;    // CE_* from notifications since the last ClearError
};

} // namespace os
