// The network line: a connection to a ser2net (or any RFC 2217) server on the card's machine,
// named by a URL (neturl.h). It ties a socket to the telnet codec and the RFC 2217 client;
// socket:// carries bytes only. Every call is safe from the device's reader and the main
// thread at once: one lock keeps the telnet stream whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/os/fd_posix.h"
#include "platform/os/serial/line_posix.h"
#include "platform/os/serial/net/neturl.h"
#include "platform/os/serial/net/rfc2217.h"
#include "platform/os/serial/net/telnet.h"

namespace os {

class NetLine final : public Line {
public:
    // Looks the host up and connects, bounded by kConnectMs in all: kErrorFileNotFound for a
    // name that does not resolve or a refused connection, kErrorSemTimeout for no answer
    // within the bound. For rfc2217 also negotiates binary mode both ways and the
    // COM-PORT-OPTION and waits until the server's device is open, within the same bound:
    // kErrorNotSupported for a server that refuses either option, kErrorFileNotFound when its
    // device would not open, kErrorAccessDenied when another client holds the port. For
    // socket:// waits a moment (a few connect times) for a server that hangs up at once:
    // kErrorAccessDenied then, as ser2net does when another client holds the port.
    static WinError Connect(const NetUrl& Url, std::unique_ptr<Line>& Out);

    // Takes over Socket, a connected non-blocking stream socket, as a port of Scheme without
    // any negotiation (Connect negotiates): for a server's stream that comes from elsewhere.
    static WinError Adopt(UniqueFd Socket, NetScheme Scheme, std::unique_ptr<NetLine>& Out);

    NetLine(UniqueFd Socket, NetScheme Scheme) noexcept;

    int Fd() const noexcept override { return fd_.Get(); }
    int NewsFd() const noexcept override { return news_.Fd(); }
    // Sends the line settings (rfc2217) and checks the server's answers:
    // kErrorInvalidParameter when one answers with a different value or is left unanswered
    // while later ones are answered, kErrorSemTimeout when the server answers nothing more
    // within kAnswerMs. DTR and RTS requests a server leaves
    // unanswered (a pty behind it) are a device without modem lines. socket:// sends nothing.
    WinError SetState(const LineSettings& S) override;
    WinError ReadSome(std::span<std::byte> Buffer, std::size_t& Got) override;
    WinError WriteSome(std::span<const std::byte> Data, std::size_t& Put) override;
    bool WaitWritable(SteadyClock::time_point Deadline) override;
    // What waits in our queue and in the socket's send queue: drained once the server has
    // acknowledged it. kErrorIoDevice when the connection went with bytes unsent.
    WinError OutputWaiting(std::size_t& Bytes) override;
    void WaitOutputMoves(SteadyClock::time_point Deadline) override;
    // With bytes unsent, resets the connection at once: the send queue is discarded, where
    // a close would leave the system to deliver it whenever the server can be reached again.
    // The line is lost then (kErrorIoDevice).
    void AbandonOutput() override;
    WinError Purge(std::uint32_t Flags) override;
    WinError ClearError(std::uint32_t& Errors, std::uint32_t& OutQueue) override;
    WinError ModemStatus(std::uint32_t& Status) override;
    std::uint32_t TakeEvents() override;
    bool HasEvents() override;

    // Bound of the name lookup, the connect and the negotiation together, in ms.
    static constexpr int kConnectMs = 3000;
    // Bound of the answers to one SetState, in ms.
    static constexpr int kAnswerMs = 3000;

private:
    WinError NegotiateLocked(SteadyClock::time_point Deadline);
    // socket://: waits until Until for the server to hang up; 0 when it did not.
    WinError SettleLocked(SteadyClock::time_point Until);
    // Moves what the socket holds (up to the receive limit, kPumpBytes at a time) into the
    // receive buffer,
    // decoding telnet; sets lost_ when the connection is gone. With WakeReader, signals
    // NewsFd when that brought data, notifications or the end.
    void PumpLocked(bool WakeReader);
    void DecodeLocked(std::span<const std::uint8_t> In);
    // Drops the connection with a reset, its send queue discarded: the line is lost.
    void ResetLocked();
    // Sends as much of the queue as the socket takes now; true when it is empty.
    bool FlushQueueLocked();
    // Queues Bytes (telnet commands) and sends the queue whole, bounded by Deadline:
    // kErrorSemTimeout when the bound passed, kErrorIoDevice when the connection is gone.
    WinError SendAllLocked(std::span<const std::uint8_t> Bytes, SteadyClock::time_point Deadline);
    // Waits until the socket is readable (unless the receive buffer is full) or, with
    // Write, writable, or until Deadline (kNoDeadline for no bound). Pumps what came. False
    // when the bound passed. With Abortable, a stop request (AbortOpens) ends the wait too.
    bool WaitLocked(SteadyClock::time_point Deadline, bool Write, bool Abortable = false);
    std::size_t AvailableLocked() const noexcept { return rx_.size() - rxHead_; }
    void ConsumeLocked(std::size_t N);

    // Taken after the device's queue lock, never before it (see docs/architecture.md, Threads).
    std::mutex lock_;
    UniqueFd fd_;
    WakeUp news_;
    NetScheme scheme_;
    bool lost_ = false;
    // recv found the end of the stream. A failed send loses the line too, but what the server
    // sent before it went is still in the socket, to be read.
    bool rxEnded_ = false;
    bool reset_ = false;   // lost by an error (a reset), not by the server's close
    bool unacked_ = false; // written since the send queue was last seen empty
    // A subnegotiation cut at the codec's bound: CE_RXOVER and EV_ERR, not yet taken.
    std::uint32_t streamErrors_ = 0, streamEvents_ = 0;

    std::vector<std::uint8_t> rx_; // decoded data; rx_[rxHead_..] not yet taken
    std::size_t rxHead_ = 0;
    // Bytes that must go out before anything else: negotiation answers, and the second
    // byte of a 0xFF pair a timed-out write cut; held to kControlOutputLimit.
    std::vector<std::uint8_t> txQueue_;
    std::vector<std::uint8_t> chunk_; // a write's escaped bytes
    std::vector<std::vector<std::uint8_t>> subs_;

    TelnetCodec telnet_;
    Rfc2217Client comPort_;
};

} // namespace os
