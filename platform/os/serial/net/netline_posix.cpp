// The client is written here rather than on gensio (the library ser2net is built on): gensio
// runs its connections from its own event loop and hands data over in callbacks on that
// loop's threads, and its serial settings complete asynchronously. The port's threads must
// themselves be the ones that wait (poll on the connection), and the main thread reads,
// writes and applies settings synchronously under the port's timeouts; gensio would need a
// loop thread of its own plus a buffer handed between three threads. What the port needs of
// telnet (RFC 854/856) and RFC 2217 is the small client in telnet.cpp and rfc2217.cpp.
#include "platform/os/serial/net/netline_posix.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/os/serial/net/netconnect_posix.h"
#include "platform/os/serial/openabort_posix.h"

namespace os {

namespace {

using Clock = SteadyClock;
using namespace telnet;

// Received data waiting to be taken is held up to this much; beyond it the socket is left
// alone, so TCP's own flow control holds the server back as a full tty buffer would.
constexpr std::size_t kRxLimit = 256 * 1024;
// While the receive buffer is full, POLLIN would fire at once on every wait; the socket is
// then only looked at this often.
constexpr int kFullPollMs = 20;
// One pump takes at most this much from the socket, whatever it decodes to: a server that
// sends without pause (commands that decode to nothing above all) would otherwise keep the
// pump in recv, and the line's lock with it, for as long as it sends.
constexpr std::size_t kPumpBytes = 16 * 1024;
// Telnet replies waiting to go out are held up to this much: a server that asks and asks
// without reading the answers is dropped with an error rather than let grow the queue.
constexpr std::size_t kControlOutputLimit = 4096;
// One write hands the socket at most this much data at a time.
constexpr std::size_t kWriteChunk = 16384;

// A raw TCP server that will not serve a connection closes it at once (ser2net after "Port
// already in use"); the open waits this many times the connect's own time, within the
// bounds below, to see whether it does.
constexpr int kSettleConnects = 4;
constexpr auto kSettleMin = std::chrono::milliseconds(20);
constexpr auto kSettleMax = std::chrono::milliseconds(500);

// What a server that hung up at once said: "in use" (another client holds the port, or the
// last connection is still being let go), or why its device would not open. Silent, it is
// held too: ser2net's words can be lost when its close resets the connection.
WinError HungUpAtOnce(std::string_view Said) {
    return Said.empty() || Said.find("in use") != Said.npos ? kErrorAccessDenied
                                                            : kErrorFileNotFound;
}

} // namespace

WinError NetLine::Connect(const NetUrl& Url, std::unique_ptr<Line>& Out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectMs);
    return ConnectWithRetry(Url, deadline, [&](UniqueFd Socket, Clock::duration ConnectTook) {
        std::unique_ptr<NetLine> line;
        if (WinError e = Adopt(std::move(Socket), Url.Scheme, line))
            return e;
        std::lock_guard lock(line->lock_);
        if (Url.Scheme == NetScheme::Rfc2217) {
            if (WinError e = line->NegotiateLocked(deadline))
                return e;
        } else {
            const auto settle =
                std::clamp<Clock::duration>(kSettleConnects * ConnectTook, kSettleMin, kSettleMax);
            if (WinError e = line->SettleLocked(std::min(deadline, Clock::now() + settle)))
                return e;
        }
        Out = std::move(line);
        return kErrorSuccess;
    });
}

WinError NetLine::Adopt(UniqueFd Socket, NetScheme Scheme, std::unique_ptr<NetLine>& Out) {
    auto line = std::make_unique<NetLine>(std::move(Socket), Scheme);
    if (!line->news_.Valid())
        return FromErrno(line->news_.Error());
    Out = std::move(line);
    return kErrorSuccess;
}

// We take binary and suppress-go-ahead both ways and offer the COM-PORT-OPTION; anything
// else (echo above all: the card's bytes must come back as sent) is refused.
NetLine::NetLine(UniqueFd Socket, NetScheme Scheme) noexcept
    : fd_(std::move(Socket)), scheme_(Scheme),
      telnet_({kOptBinary, kOptSga, kOptComPort}, {kOptBinary, kOptSga}) {}

WinError NetLine::NegotiateLocked(Clock::time_point Deadline) {
    // Binary both ways: without it the server would take CR NUL and CR LF for line ends.
    std::vector<std::uint8_t> ask;
    telnet_.AskWill(kOptBinary, ask);
    telnet_.AskDo(kOptBinary, ask);
    telnet_.AskWill(kOptComPort, ask);
    WinError e = SendAllLocked(ask, Deadline);
    bool queried = false;
    while (e == kErrorSuccess) {
        if (OpensAborted())
            return kErrorOperationAborted;
        PumpLocked(false);
        FlushQueueLocked();
        if (lost_)
            break;
        if (!telnet_.PendingOurs(kOptBinary) && !telnet_.PendingTheirs(kOptBinary) &&
            !telnet_.PendingOurs(kOptComPort)) {
            // Without binary mode both ways the server would take CR NUL and CR LF for line
            // ends; without the COM-PORT-OPTION it is a plain telnet server, no serial port.
            if (!telnet_.EnabledOurs(kOptBinary) || !telnet_.EnabledTheirs(kOptBinary) ||
                !telnet_.EnabledOurs(kOptComPort))
                return kErrorNotSupported;
            // The server opens its device only now; it answers a query of the rate once
            // the device is open, or says why not and hangs up.
            if (!queried) {
                std::vector<std::uint8_t> query;
                comPort_.RequestRateQuery(query);
                queried = true;
                e = SendAllLocked(query, Deadline);
                continue;
            }
            if (comPort_.Answered()) {
                comPort_.ForgetRequests();
                return kErrorSuccess;
            }
        }
        if (!WaitLocked(Deadline, false, true))
            return kErrorSemTimeout;
    }
    if (e == kErrorSemTimeout)
        return e;
    // Hung up before the port was ready. What ser2net says then is text; a send that failed
    // first may have left it unread.
    PumpLocked(false);
    return HungUpAtOnce({reinterpret_cast<const char*>(rx_.data()) + rxHead_, AvailableLocked()});
}

WinError NetLine::SettleLocked(Clock::time_point Until) {
    // A server that serves the connection says nothing: the wait lasts until Until. One that
    // will not hangs up, perhaps after saying why; what came before that is kept as data.
    while (!lost_) {
        pollfd p[2] = {{fd_.Get(), POLLIN | POLLRDHUP, 0}, {OpenAbortFd(), POLLIN, 0}};
        const int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, PollTimeoutMs(Until, Clock::now()));
        if (OpensAborted())
            return kErrorOperationAborted;
        if (r == 0)
            return kErrorSuccess;
        if (r < 0 && errno != EINTR)
            return FromErrno(errno);
        if (AvailableLocked() >= kRxLimit)
            return kErrorSuccess; // talking, so serving
        PumpLocked(false);
    }
    PumpLocked(false);
    // Silent or saying the port is in use, it is held, as over telnet.
    const std::string_view said(reinterpret_cast<const char*>(rx_.data()) + rxHead_,
                                AvailableLocked());
    return HungUpAtOnce(said);
}

void NetLine::DecodeLocked(std::span<const std::uint8_t> In) {
    if (scheme_ == NetScheme::Socket) {
        rx_.insert(rx_.end(), In.begin(), In.end());
        return;
    }
    TelnetCodec::Output out{rx_, txQueue_, subs_};
    telnet_.Feed(In, out);
    for (const auto& sub : subs_)
        comPort_.OnSubnegotiation(sub);
    subs_.clear();
    // A subnegotiation cut at the codec's bound: input was lost, as in a driver's overrun of
    // its buffer.
    if (telnet_.TakeCutSubnegotiations() > 0) {
        streamErrors_ |= kCeRxOver;
        streamEvents_ |= kEvErr;
    }
}

void NetLine::PumpLocked(bool WakeReader) {
    const std::size_t before = AvailableLocked();
    const std::uint32_t eventsBefore = comPort_.PendingEvents() | streamEvents_;
    const bool lostBefore = lost_;
    std::size_t taken = 0;
    while (!rxEnded_ && AvailableLocked() < kRxLimit && taken < kPumpBytes) {
        std::uint8_t buffer[kPumpBytes];
        const ssize_t n = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            if (rxHead_ > 0 && rxHead_ >= rx_.size() / 2) {
                rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxHead_));
                rxHead_ = 0;
            }
            DecodeLocked({buffer, static_cast<std::size_t>(n)});
            if (txQueue_.size() > kControlOutputLimit && !FlushQueueLocked() &&
                txQueue_.size() > kControlOutputLimit) {
                ResetLocked();
                streamErrors_ |= kCeRxOver; // what it sent after is lost
                streamEvents_ |= kEvErr;
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        lost_ = rxEnded_ = true; // the server closed or the connection broke
        reset_ = reset_ || n < 0;
    }
    if (!txQueue_.empty())
        FlushQueueLocked();
    if (WakeReader &&
        (AvailableLocked() > before || (comPort_.PendingEvents() | streamEvents_) != eventsBefore ||
         lost_ != lostBefore))
        news_.Signal();
}

void NetLine::ConsumeLocked(std::size_t N) {
    rxHead_ += N;
    if (rxHead_ == rx_.size()) {
        rx_.clear();
        rxHead_ = 0;
    }
}

bool NetLine::FlushQueueLocked() {
    while (!txQueue_.empty() && !lost_) {
        const ssize_t n = ::send(fd_.Get(), txQueue_.data(), txQueue_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            txQueue_.erase(txQueue_.begin(), txQueue_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        lost_ = reset_ = true;
    }
    return txQueue_.empty();
}

bool NetLine::WaitLocked(Clock::time_point Deadline, bool Write, bool Abortable) {
    const bool full = AvailableLocked() >= kRxLimit;
    short events = full ? 0 : POLLIN;
    if (Write)
        events |= POLLOUT;
    int timeout = PollTimeoutMs(Deadline, Clock::now());
    if (full && (timeout < 0 || timeout > kFullPollMs))
        timeout = kFullPollMs;
    pollfd p[2] = {{fd_.Get(), events, 0}, {OpenAbortFd(), POLLIN, 0}};
    const int r = ::poll(p, Abortable && p[1].fd >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR)
        lost_ = true;
    if (r > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && full)
        lost_ = true; // the buffer is full, so recv would not find out
    PumpLocked(true);
    return r != 0 || Deadline == kNoDeadline || Clock::now() < Deadline;
}

WinError NetLine::SendAllLocked(std::span<const std::uint8_t> Bytes, Clock::time_point Deadline) {
    txQueue_.insert(txQueue_.end(), Bytes.begin(), Bytes.end());
    while (!FlushQueueLocked()) {
        if (lost_)
            return kErrorIoDevice;
        if (!WaitLocked(Deadline, true))
            return kErrorSemTimeout;
    }
    return lost_ ? kErrorIoDevice : kErrorSuccess;
}

WinError NetLine::SetState(const LineSettings& S) {
    if (scheme_ == NetScheme::Socket)
        return kErrorSuccess; // a raw TCP port carries bytes only
    std::lock_guard lock(lock_);
    if (lost_)
        return kErrorIoDevice;
    // Only a server that speaks RFC 2217 is opened (NegotiateLocked), and it keeps doing so.
    if (!telnet_.EnabledOurs(kOptComPort))
        return kErrorNotSupported;
    std::vector<std::uint8_t> out;
    comPort_.RequestSettings(S, out);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    if (WinError e = SendAllLocked(out, deadline))
        return e;
    for (;;) {
        PumpLocked(true);
        if (comPort_.Answered())
            break;
        // Settings the end found unanswered are asked after (another client's answer may
        // have ended them early on a shared port).
        out.clear();
        comPort_.RequestFollowUps(out);
        if (!out.empty())
            if (WinError e = SendAllLocked(out, deadline))
                return e;
        if (lost_)
            return kErrorIoDevice;
        if (OpensAborted())
            return kErrorOperationAborted;
        if (!WaitLocked(deadline, false, true))
            return kErrorSemTimeout;
    }
    // All answered that will be: the outcome is final, nothing of these requests is left.
    const WinError e = comPort_.Outcome();
    comPort_.ForgetRequests();
    return e;
}

WinError NetLine::ReadSome(std::span<std::byte> Buffer, std::size_t& Got) {
    Got = 0;
    std::lock_guard lock(lock_);
    if (AvailableLocked() < Buffer.size())
        PumpLocked(false);
    const std::size_t take = std::min(AvailableLocked(), Buffer.size());
    if (take == 0)
        return lost_ ? kErrorIoDevice : kErrorSuccess;
    const auto* src = reinterpret_cast<const std::byte*>(rx_.data() + rxHead_);
    std::copy(src, src + take, Buffer.data());
    ConsumeLocked(take);
    Got = take;
    return kErrorSuccess;
}

WinError NetLine::WriteSome(std::span<const std::byte> Data, std::size_t& Put) {
    Put = 0;
    const bool telnet = scheme_ == NetScheme::Rfc2217;
    std::lock_guard lock(lock_);
    if (lost_)
        return kErrorIoDevice;
    if (!FlushQueueLocked())
        return lost_ ? kErrorIoDevice : kErrorSuccess;
    // Escape a chunk of the data; IAC goes out doubled.
    const std::size_t take = std::min(Data.size(), kWriteChunk);
    const auto* src = reinterpret_cast<const std::uint8_t*>(Data.data());
    chunk_.clear();
    if (telnet)
        TelnetCodec::Escape({src, take}, chunk_);
    else
        chunk_.assign(src, src + take);
    ssize_t n = 0;
    do
        n = ::send(fd_.Get(), chunk_.data(), chunk_.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kErrorSuccess;
        lost_ = reset_ = true;
        return kErrorIoDevice;
    }
    if (n > 0)
        unacked_ = true;
    // Count the data bytes that went out whole; a pair cut in two is finished first thing
    // next time, so the stream stays valid.
    std::size_t sent = 0, pos = 0;
    const auto size = static_cast<std::size_t>(n);
    for (; sent < take && pos < size; ++sent) {
        const std::size_t len = telnet && src[sent] == kIac ? 2 : 1;
        if (pos + len > size) {
            txQueue_.push_back(kIac);
            pos = size;
            ++sent;
            break;
        }
        pos += len;
    }
    Put = sent;
    if (!txQueue_.empty())
        FlushQueueLocked();
    return kErrorSuccess;
}

bool NetLine::WaitWritable(Clock::time_point Deadline) {
    std::lock_guard lock(lock_);
    // A stop that ends writes ends the wait too; the write looks at it.
    return WaitLocked(Deadline, true, StopEndsWrites::Fd() >= 0);
}

WinError NetLine::OutputWaiting(std::size_t& Bytes) {
    std::lock_guard lock(lock_);
    int unsent = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &unsent) != 0)
        unsent = 0;
    Bytes = txQueue_.size() + static_cast<std::size_t>(std::max(unsent, 0));
    // Empty once the server's side has acknowledged every byte; that is all the drain of a
    // network line can promise (the server writes them to its device in its own time).
    if (!lost_) {
        if (Bytes == 0)
            unacked_ = false;
        return kErrorSuccess;
    }
    // After the server's orderly close the send queue still tells what it never took; a
    // reset empties it, and then any byte written since the queue was last seen empty may
    // be lost. A connection that went with nothing unsent has nothing left to send, as a
    // hung-up tty has not.
    if (Bytes > 0 || (reset_ && unacked_))
        return kErrorIoDevice;
    Bytes = 0;
    return kErrorSuccess;
}

void NetLine::WaitOutputMoves(Clock::time_point Deadline) {
    // The socket gives no event for an empty send queue, hence the short looks; what comes
    // in meanwhile is taken in.
    std::lock_guard lock(lock_);
    FlushQueueLocked();
    const auto nap = std::min(Clock::now() + std::chrono::milliseconds(1), Deadline);
    WaitLocked(nap, !txQueue_.empty());
}

void NetLine::ResetLocked() {
    // Connecting to no address dissolves the connection with a reset and drops its queue; the
    // descriptor stays, so the reader's poll on it stays valid. A stream that is no TCP one
    // is shut down instead.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    if (::connect(fd_.Get(), &none, sizeof none) != 0)
        ::shutdown(fd_.Get(), SHUT_RDWR);
    txQueue_.clear();
    lost_ = reset_ = rxEnded_ = true;
}

void NetLine::AbandonOutput() {
    std::lock_guard lock(lock_);
    int unsent = 0;
    if (lost_ || ((::ioctl(fd_.Get(), TIOCOUTQ, &unsent) != 0 || unsent <= 0) && txQueue_.empty()))
        return;
    ResetLocked();
    news_.Signal();
}

WinError NetLine::Purge(std::uint32_t Flags) {
    const bool in = Flags & kPurgeRxClear;
    const bool out = Flags & kPurgeTxClear;
    if (!in && !out)
        return kErrorSuccess;
    std::lock_guard lock(lock_);
    if (in) {
        PumpLocked(false);
        rx_.clear();
        rxHead_ = 0;
    }
    // A connection that is gone has no queues left to discard; refusing here would only
    // keep a dead port from closing.
    if (scheme_ == NetScheme::Socket || lost_ || !in)
        return kErrorSuccess;
    // Only the server's buffer of data received from the line (PURGE-DATA 1). What was
    // written is on its way as soon as the connection has it, as on a pty: purging the
    // server's buffer of data to send (2) would drop a frame written just before a close.
    std::vector<std::uint8_t> purge;
    Rfc2217Client::AppendPurgeReceived(purge);
    const WinError e = SendAllLocked(purge, Clock::now() + std::chrono::milliseconds(kAnswerMs));
    return e == kErrorIoDevice ? kErrorSuccess : e;
}

WinError NetLine::ClearError(std::uint32_t& Errors, std::uint32_t& OutQueue) {
    Errors = OutQueue = 0;
    std::lock_guard lock(lock_);
    PumpLocked(true);
    // What came before the connection went is still to be read, as a tty's queue would be.
    if (lost_ && AvailableLocked() == 0)
        return kErrorIoDevice;
    Errors = comPort_.TakeLineErrors() | std::exchange(streamErrors_, 0);
    OutQueue = static_cast<std::uint32_t>(txQueue_.size());
    return kErrorSuccess;
}

WinError NetLine::ModemStatus(std::uint32_t& Status) {
    std::lock_guard lock(lock_);
    PumpLocked(true);
    Status = comPort_.ModemStatus();
    return kErrorSuccess;
}

std::uint32_t NetLine::TakeEvents() {
    std::lock_guard lock(lock_);
    return comPort_.TakeEvents() | std::exchange(streamEvents_, 0);
}

bool NetLine::HasEvents() {
    std::lock_guard lock(lock_);
    return (comPort_.PendingEvents() | streamEvents_) != 0;
}

} // namespace os
