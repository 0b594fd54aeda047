// The client is written here rather than on gensio (the library ser2net is built on): gensio
// runs its connections from its own event loop and hands data over in callbacks on that
// loop's threads, and its serial settings complete asynchronously. The port's event thread
// must itself be the one that waits (poll on the connection and the stop eventfd), and the
// main thread reads, writes and applies settings synchronously under the port's timeouts;
// gensio would need a loop thread of its own plus a buffer handed between three threads.
// What the port needs of telnet (RFC 854/856) and RFC 2217 is the small client below.
#include "platform/os/netserial_posix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os/ascii.h"
#include "platform/os/openabort_posix.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// Telnet commands and options.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;

// RFC 2217 client commands; the server answers each with the command + 100.
constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                       kSetControl = 5, kNotifyLineState = 6, kNotifyModemState = 7,
                       kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr std::uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3, kDtrOn = 8, kDtrOff = 9,
                       kRtsOn = 11, kRtsOff = 12;

// Received data waiting to be read is held up to this much; beyond it the socket is left
// alone, so TCP's own flow control holds the server back as a full tty buffer would.
constexpr std::size_t kRxLimit = 256 * 1024;
// While the receive buffer is full, POLLIN would fire at once on every wait; the socket is
// then only looked at this often.
constexpr int kFullPollMs = 20;

// Dead peers without a reset (a cable pulled, a machine switched off) show within seconds as
// a lost connection rather than after the system's two hours.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3, kUserTimeoutMs = 10000;

int RemainingMs(Clock::time_point Deadline) {
    if (Deadline == Clock::time_point::max())
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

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

// What a name lookup hands back; shared with the thread that runs it, since a lookup the
// caller has given up on may still finish later. Ready turns readable when it has.
struct Lookup {
    std::mutex Lock;
    bool Finished = false;
    int Error = 0;
    addrinfo* Result = nullptr;
    int Ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Lookup() {
        if (Result)
            ::freeaddrinfo(Result);
        if (Ready >= 0)
            ::close(Ready);
    }
};

// Waits until Fd has one of Events, Deadline passes or a stop request comes (AbortOpens):
// > 0, 0 or -1 with errno, as poll; a stop is > 0 with OpensAborted() true.
int PollAbortable(int Fd, short Events, Clock::time_point Deadline, short& Revents) {
    pollfd p[2] = {{Fd, Events, 0}, {OpenAbortFd(), POLLIN, 0}};
    const int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, RemainingMs(Deadline));
    Revents = p[0].revents;
    return r;
}

// Resolves Url's host within Deadline: 0 with the addresses in Result (to free with
// freeaddrinfo), 2 for a name that does not resolve, 121 for no answer in time. An address
// is taken at once; a name is looked up on a thread of its own, since getaddrinfo cannot be
// bounded, and a lookup that outlives the bound is left to end by itself.
WinError Resolve(const NetUrl& Url, Clock::time_point Deadline, addrinfo*& Result) {
    Result = nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    const std::string service = std::to_string(Url.Port);
    int r = ::getaddrinfo(Url.Host.c_str(), service.c_str(), &hints, &Result);
    if (r == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        auto lookup = std::make_shared<Lookup>();
        if (lookup->Ready < 0)
            return FromErrno(errno);
        try {
            std::thread([lookup, host = Url.Host, service, hints] {
                addrinfo* found = nullptr;
                const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
                std::lock_guard lock(lookup->Lock);
                lookup->Result = found;
                lookup->Error = error;
                lookup->Finished = true;
                const std::uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(lookup->Ready, &one, sizeof one);
            }).detach();
        } catch (const std::system_error&) {
            return kErrorNotEnoughMemory;
        }
        for (;;) {
            if (OpensAborted())
                return kErrorOperationAborted;
            {
                std::lock_guard lock(lookup->Lock);
                if (lookup->Finished)
                    break;
            }
            short revents = 0;
            const int w = PollAbortable(lookup->Ready, POLLIN, Deadline, revents);
            if (w == 0)
                return kErrorSemTimeout;
            if (w < 0 && errno != EINTR)
                return FromErrno(errno);
        }
        std::lock_guard lock(lookup->Lock);
        r = lookup->Error;
        Result = std::exchange(lookup->Result, nullptr);
    }
    if (r == 0 && Result)
        return kErrorSuccess;
    if (Result)
        ::freeaddrinfo(Result);
    Result = nullptr;
    return r == EAI_MEMORY ? kErrorNotEnoughMemory : kErrorFileNotFound;
}

void SetOption(int Fd, int Level, int Name, int Value) {
    // Tuning only: a system without one of these still carries the data.
    ::setsockopt(Fd, Level, Name, &Value, sizeof Value);
}

// Connects to one address within Deadline: the connected socket, or -1 with Error set.
int ConnectOne(const addrinfo& A, Clock::time_point Deadline, WinError& Error) {
    const int fd =
        ::socket(A.ai_family, A.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, A.ai_protocol);
    if (fd < 0) {
        Error = FromErrno(errno);
        return -1;
    }
    int err = 0;
    if (::connect(fd, A.ai_addr, A.ai_addrlen) != 0) {
        err = errno;
        while (err == EINPROGRESS || err == EINTR) {
            short revents = 0;
            const int r = PollAbortable(fd, POLLOUT, Deadline, revents);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || OpensAborted()) {
                ::close(fd);
                Error = OpensAborted() ? kErrorOperationAborted
                        : r == 0       ? kErrorSemTimeout
                                       : FromErrno(errno);
                return -1;
            }
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            break;
        }
    }
    if (err != 0) {
        ::close(fd);
        Error = FromErrno(err);
        return -1;
    }
    // Relay frames are a few bytes each: send them at once rather than gathering.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
    Error = kErrorSuccess;
    return fd;
}

void AppendComPort(std::vector<std::uint8_t>& Out, std::uint8_t Command,
                   std::initializer_list<std::uint8_t> Value) {
    Out.insert(Out.end(), {kIac, kSb, kOptComPort, Command});
    for (std::uint8_t b : Value) {
        Out.push_back(b);
        if (b == kIac)
            Out.push_back(kIac);
    }
    Out.insert(Out.end(), {kIac, kSe});
}

} // namespace

bool LooksLikeUrl(std::string_view Text) noexcept {
    const auto sep = Text.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return false;
    const auto alpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
    if (!alpha(Text[0]))
        return false;
    return std::all_of(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(sep), [&](char C) {
        return alpha(C) || (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.';
    });
}

std::optional<NetUrl> ParseNetUrl(std::string_view Text) {
    const auto sep = Text.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    NetUrl url;
    const std::string_view scheme = Text.substr(0, sep);
    if (EqualNoCase(scheme, "rfc2217"))
        url.Scheme = NetScheme::Rfc2217;
    else if (EqualNoCase(scheme, "socket"))
        url.Scheme = NetScheme::Socket;
    else
        return std::nullopt;
    std::string_view rest = Text.substr(sep + 3);
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos)
            return std::nullopt;
    } else {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(0, colon);
        rest.remove_prefix(colon);
        constexpr std::string_view kHostChars = "abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
        if (host.empty() || host.find_first_not_of(kHostChars) != host.npos ||
            host.front() == '-' || host.front() == '.')
            return std::nullopt;
    }
    if (rest.size() < 2 || rest.front() != ':' || rest[1] == '0')
        return std::nullopt;
    rest.remove_prefix(1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (ec != std::errc() || end != rest.data() + rest.size() || port == 0 || port > 65535)
        return std::nullopt;
    url.Host = std::string(host);
    url.Port = static_cast<std::uint16_t>(port);
    return url;
}

WinError NetLine::Connect(const NetUrl& Url, std::unique_ptr<NetLine>& Line) {
    if (OpensAborted())
        return kErrorOperationAborted;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectMs);
    addrinfo* addresses = nullptr;
    if (WinError e = Resolve(Url, deadline, addresses))
        return e;
    // ser2net serves one connection at a time and needs a moment to let the last one go:
    // a port reopened at once finds it still "in use". That passes; another client holding
    // the port does not, and is "access denied" once the bound has passed, as on a local
    // port another program holds.
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        WinError error = kErrorFileNotFound;
        int fd = -1;
        for (const addrinfo* a = addresses; a && fd < 0; a = a->ai_next) {
            fd = ConnectOne(*a, deadline, error);
            if (error == kErrorSemTimeout || error == kErrorOperationAborted)
                break;
        }
        if (fd < 0) {
            ::freeaddrinfo(addresses);
            return error;
        }
        std::unique_ptr<NetLine> line;
        if ((error = Adopt(fd, Url.Scheme, line))) {
            ::freeaddrinfo(addresses);
            return error;
        }
        if (Url.Scheme == NetScheme::Rfc2217) {
            std::lock_guard lock(line->lock_);
            error = line->Negotiate(deadline);
        } else {
            error = kErrorSuccess;
        }
        if (error == kErrorAccessDenied && Clock::now() + pause < deadline) {
            line.reset();
            short revents = 0;
            PollAbortable(-1, 0, Clock::now() + pause, revents);
            if (OpensAborted()) {
                ::freeaddrinfo(addresses);
                return kErrorOperationAborted;
            }
            pause = std::min(pause * 2, std::chrono::milliseconds(200));
            continue;
        }
        ::freeaddrinfo(addresses);
        if (error == kErrorSuccess)
            Line = std::move(line);
        return error;
    }
}

WinError NetLine::Adopt(int Fd, NetScheme Scheme, std::unique_ptr<NetLine>& Line) {
    const int dataFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (dataFd < 0) {
        const int err = errno;
        ::close(Fd);
        return FromErrno(err);
    }
    Line = std::make_unique<NetLine>(Token{}, Fd, dataFd, Scheme);
    return kErrorSuccess;
}

NetLine::NetLine(Token, int Fd, int DataFd, NetScheme Scheme) noexcept
    : fd_(Fd), dataFd_(DataFd), scheme_(Scheme) {}

NetLine::~NetLine() {
    ::close(fd_);
    ::close(dataFd_);
}

WinError NetLine::Negotiate(Clock::time_point Deadline) {
    // Binary both ways: without it the server would take CR NUL and CR LF for line ends.
    const std::uint8_t ask[] = {kIac,       kWill, kOptBinary, kIac,       kDo,
                                kOptBinary, kIac,  kWill,      kOptComPort};
    askedUs_[kOptBinary] = askedHim_[kOptBinary] = askedUs_[kOptComPort] = true;
    WinError e = SendAllLocked(ask, Deadline);
    bool queried = false;
    while (e == kErrorSuccess) {
        if (OpensAborted())
            return kErrorOperationAborted;
        PumpLocked(false);
        FlushQueueLocked();
        if (lost_)
            break;
        if (!askedUs_[kOptBinary] && !askedHim_[kOptBinary] && !askedUs_[kOptComPort]) {
            if (!us_[kOptComPort])
                return kErrorSuccess; // a plain telnet server: SetState will refuse settings
            // The server opens its device only now; it answers a query of the rate once
            // the device is open, or says why not and hangs up.
            if (!queried) {
                std::vector<std::uint8_t> query;
                AppendComPort(query, kSetBaudRate, {0, 0, 0, 0});
                requests_.push_back({kSetBaudRate, 0, false});
                queried = true;
                e = SendAllLocked(query, Deadline);
                continue;
            }
            if (requests_.front().Answered) {
                requests_.clear();
                return kErrorSuccess;
            }
        }
        if (!WaitLocked(Deadline, false, true))
            return kErrorSemTimeout;
    }
    if (e == kErrorSemTimeout)
        return e;
    // Hung up before the port was ready. What ser2net says then is text: "Port already in
    // use" (another connection holds the port), or why its device would not open.
    const std::string_view said(reinterpret_cast<const char*>(rx_.data()) + rxHead_,
                                AvailableLocked());
    return said.find("in use") != said.npos ? kErrorAccessDenied : kErrorFileNotFound;
}

void NetLine::Reply(std::uint8_t Verb, std::uint8_t Option) {
    txQueue_.insert(txQueue_.end(), {kIac, Verb, Option});
}

void NetLine::OnOption(std::uint8_t Verb, std::uint8_t Option) {
    // Each side answers only a request that would change an option's state, and never a
    // reply to its own request (RFC 854), so no two ends loop.
    const bool weCan = Option == kOptBinary || Option == kOptSga || Option == kOptComPort;
    const bool theyMay = Option == kOptBinary || Option == kOptSga;
    switch (Verb) {
    case kDo:
        if (weCan) {
            if (!us_[Option] && !askedUs_[Option])
                Reply(kWill, Option);
            us_[Option] = true;
        } else if (!askedUs_[Option]) {
            Reply(kWont, Option);
        }
        askedUs_[Option] = false;
        break;
    case kDont:
        if (us_[Option] && !askedUs_[Option])
            Reply(kWont, Option);
        us_[Option] = false;
        askedUs_[Option] = false;
        break;
    case kWill:
        if (theyMay) {
            if (!him_[Option] && !askedHim_[Option])
                Reply(kDo, Option);
            him_[Option] = true;
        } else if (!askedHim_[Option]) {
            Reply(kDont, Option); // echo above all: the card's bytes must come back as sent
        }
        askedHim_[Option] = false;
        break;
    case kWont:
        if (him_[Option] && !askedHim_[Option])
            Reply(kDont, Option);
        him_[Option] = false;
        askedHim_[Option] = false;
        break;
    }
}

void NetLine::OnSubnegotiation() {
    if (sub_.size() < 3 || sub_[0] != kOptComPort || sub_[1] < kServerOffset)
        return;
    const std::uint8_t command = static_cast<std::uint8_t>(sub_[1] - kServerOffset);
    std::uint32_t value = sub_[2];
    if (command == kSetBaudRate) {
        if (sub_.size() < 6)
            return;
        value = std::uint32_t(sub_[2]) << 24 | std::uint32_t(sub_[3]) << 16 |
                std::uint32_t(sub_[4]) << 8 | sub_[5];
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
    // An answer: it belongs to the oldest unanswered request of its kind. Late answers to a
    // request already given up on match nothing and are dropped.
    for (Request& r : requests_) {
        if (r.Answered || r.Command != command)
            continue;
        if (command == kSetControl && ControlGroup(r.Value) != ControlGroup(value))
            continue;
        r.Answered = true;
        r.Answer = value;
        break;
    }
}

void NetLine::Decode(const std::uint8_t* Data, std::size_t Size) {
    if (scheme_ == NetScheme::Socket) {
        rx_.insert(rx_.end(), Data, Data + Size);
        return;
    }
    for (std::size_t i = 0; i < Size; ++i) {
        const std::uint8_t b = Data[i];
        switch (parse_) {
        case Parse::Data:
            if (b == kIac) {
                parse_ = Parse::Iac;
            } else {
                // The common case by far: take the run up to the next IAC in one go.
                const std::uint8_t* end = std::find(Data + i, Data + Size, kIac);
                rx_.insert(rx_.end(), Data + i, end);
                i = static_cast<std::size_t>(end - Data) - 1;
            }
            break;
        case Parse::Iac:
            if (b == kIac) {
                rx_.push_back(kIac);
                parse_ = Parse::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                parse_ = Parse::Option;
            } else if (b == kSb) {
                sub_.clear();
                parse_ = Parse::Sub;
            } else {
                parse_ = Parse::Data; // NOP, GA, AYT and the like carry nothing for us
            }
            break;
        case Parse::Option:
            OnOption(verb_, b);
            parse_ = Parse::Data;
            break;
        case Parse::Sub:
            if (b == kIac)
                parse_ = Parse::SubIac;
            else if (sub_.size() < 64)
                sub_.push_back(b);
            break;
        case Parse::SubIac:
            if (b == kIac) {
                if (sub_.size() < 64)
                    sub_.push_back(kIac);
                parse_ = Parse::Sub;
            } else {
                if (b == kSe)
                    OnSubnegotiation();
                parse_ = Parse::Data;
            }
            break;
        }
    }
}

void NetLine::PumpLocked(bool WakeWaiter) {
    const std::size_t before = AvailableLocked();
    const std::uint32_t eventsBefore = pendingEvents_;
    const bool lostBefore = lost_;
    while (!lost_ && AvailableLocked() < kRxLimit) {
        std::uint8_t buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (rxHead_ > 0 && rxHead_ >= rx_.size() / 2) {
                rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxHead_));
                rxHead_ = 0;
            }
            Decode(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        lost_ = true; // the server closed or the connection broke
    }
    if (!txQueue_.empty())
        FlushQueueLocked();
    if (WakeWaiter &&
        (AvailableLocked() > before || pendingEvents_ != eventsBefore || lost_ != lostBefore)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(dataFd_, &one, sizeof one);
    }
}

void NetLine::ConsumeLocked(std::size_t N) {
    rxHead_ += N;
    reportedUnread_ -= std::min(reportedUnread_, N);
    if (rxHead_ == rx_.size()) {
        rx_.clear();
        rxHead_ = 0;
    }
}

bool NetLine::FlushQueueLocked() {
    while (!txQueue_.empty() && !lost_) {
        const ssize_t n = ::send(fd_, txQueue_.data(), txQueue_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            txQueue_.erase(txQueue_.begin(), txQueue_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        lost_ = true;
    }
    return txQueue_.empty();
}

bool NetLine::WaitLocked(Clock::time_point Deadline, bool Write, bool Abortable) {
    const bool full = AvailableLocked() >= kRxLimit;
    short events = full ? 0 : POLLIN;
    if (Write)
        events |= POLLOUT;
    int timeout = RemainingMs(Deadline);
    if (full && (timeout < 0 || timeout > kFullPollMs))
        timeout = kFullPollMs;
    pollfd p[2] = {{fd_, events, 0}, {OpenAbortFd(), POLLIN, 0}};
    const int r = ::poll(p, Abortable && p[1].fd >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR)
        lost_ = true;
    if (r > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && full)
        lost_ = true; // the buffer is full, so recv would not find out
    PumpLocked(true);
    return r != 0 || Deadline == Clock::time_point::max() || Clock::now() < Deadline;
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
    if (S.ByteSize < 5 || S.ByteSize > 8 || S.BaudRate == 0)
        return kErrorInvalidParameter;
    if (scheme_ == NetScheme::Socket)
        return kErrorSuccess; // a raw TCP port carries bytes only
    std::lock_guard lock(lock_);
    if (lost_)
        return kErrorIoDevice;
    // A telnet server without the COM-PORT-OPTION cannot take a setting at all.
    if (!us_[kOptComPort])
        return kErrorInvalidParameter;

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
    // 1.5 stop bits go as 2, as on the local port: the server's Linux has no 1.5 (ser2net
    // leaves a request for it unanswered), and a 16550 told 2 with 5 data bits sends 1.5.
    const std::uint8_t stop = S.StopBits == StopBits::One ? 1 : 2;
    // One flow control for both directions, as CRTSCTS is on Linux.
    const std::uint8_t flow = (S.OutxCtsFlow || S.Rts == RtsControl::Handshake) ? kFlowHardware
                              : (S.OutX || S.InX)                               ? kFlowXonXoff
                                                                                : kFlowNone;
    const std::uint32_t baud = S.BaudRate;

    std::vector<std::uint8_t> out;
    requests_.clear();
    const auto request = [&](std::uint8_t Command, std::uint32_t Value, bool Optional,
                             std::initializer_list<std::uint8_t> Bytes) {
        AppendComPort(out, Command, Bytes);
        requests_.push_back({Command, Value, Optional});
    };
    request(kSetBaudRate, baud, false,
            {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
             static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    request(kSetDataSize, S.ByteSize, false, {S.ByteSize});
    request(kSetParity, parity, false, {parity});
    request(kSetStopSize, stop, false, {stop});
    request(kSetControl, flow, false, {flow});
    // DTR and RTS handshake: held raised, as on a local port.
    const std::uint8_t dtr = S.Dtr != DtrControl::Disable ? kDtrOn : kDtrOff;
    request(kSetControl, dtr, true, {dtr});
    if (S.Rts != RtsControl::Handshake) {
        const std::uint8_t rts = S.Rts == RtsControl::Enable ? kRtsOn : kRtsOff;
        request(kSetControl, rts, true, {rts});
    }
    // A server handles requests in order, so once this query of the rate is answered, an
    // unanswered DTR or RTS request will stay so (ser2net in front of a pty never answers
    // them): the port then has no modem lines, as a local pty has none. No fixed wait.
    request(kSetBaudRate, 0, false, {0, 0, 0, 0});

    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    if (WinError e = SendAllLocked(out, deadline))
        return e;
    for (;;) {
        PumpLocked(true);
        const bool answered = std::all_of(requests_.begin(), requests_.end(), [](const Request& r) {
            return r.Optional || r.Answered;
        });
        if (answered)
            break;
        if (lost_)
            return kErrorIoDevice;
        if (OpensAborted())
            return kErrorOperationAborted;
        if (!WaitLocked(deadline, false, true))
            return kErrorSemTimeout;
    }
    for (std::size_t i = 0; i + 1 < requests_.size(); ++i) {
        const Request& r = requests_[i];
        if (r.Optional)
            continue;
        if (r.Answer != r.Value)
            return kErrorInvalidParameter;
    }
    requests_.clear();
    return kErrorSuccess;
}

WinError NetLine::Write(std::span<const std::byte> Data, std::size_t& Written, const Timeouts& T) {
    Written = 0;
    const std::uint64_t totalMs =
        std::uint64_t(T.WriteTotalMultiplier) * Data.size() + T.WriteTotalConstant;
    const auto deadline =
        totalMs ? Clock::now() + std::chrono::milliseconds(totalMs) : Clock::time_point::max();
    const bool telnet = scheme_ == NetScheme::Rfc2217;
    std::lock_guard lock(lock_);
    std::vector<std::uint8_t> chunk;
    while (Written < Data.size()) {
        if (lost_)
            return kErrorIoDevice;
        if (!FlushQueueLocked()) {
            if (lost_)
                return kErrorIoDevice;
            if (!WaitLocked(deadline, true))
                return kErrorSuccess; // timed out: Written tells how far it got
            continue;
        }
        // Escape a chunk of the data; IAC goes out doubled.
        const std::size_t take = std::min<std::size_t>(Data.size() - Written, 16384);
        const auto* src = reinterpret_cast<const std::uint8_t*>(Data.data()) + Written;
        chunk.clear();
        for (std::size_t i = 0; i < take; ++i) {
            chunk.push_back(src[i]);
            if (telnet && src[i] == kIac)
                chunk.push_back(kIac);
        }
        const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                lost_ = true;
                return kErrorIoDevice;
            }
            if (!WaitLocked(deadline, true))
                return kErrorSuccess;
            continue;
        }
        // Count the data bytes that went out whole; a pair cut in two is finished first
        // thing next time, so the stream stays valid.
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
        Written += sent;
        if (Written < Data.size() && size < chunk.size() && !WaitLocked(deadline, true))
            return kErrorSuccess;
    }
    FlushQueueLocked();
    return kErrorSuccess;
}

WinError NetLine::Read(std::span<std::byte> Buffer, std::size_t& Read, const Timeouts& T,
                       bool DiscardNull) {
    Read = 0;
    const bool atOnce =
        T.ReadInterval == kMaxDword && T.ReadTotalMultiplier == 0 && T.ReadTotalConstant == 0;
    const std::uint64_t totalMs =
        std::uint64_t(T.ReadTotalMultiplier) * Buffer.size() + T.ReadTotalConstant;
    const bool anyByte = T.ReadInterval == kMaxDword;
    const int intervalMs = (anyByte || T.ReadInterval == 0)
                               ? -1
                               : static_cast<int>(std::min<std::uint32_t>(T.ReadInterval, INT_MAX));
    const auto deadline =
        totalMs ? Clock::now() + std::chrono::milliseconds(totalMs) : Clock::time_point::max();
    std::lock_guard lock(lock_);
    while (Read < Buffer.size()) {
        PumpLocked(true);
        const std::size_t take = std::min(AvailableLocked(), Buffer.size() - Read);
        if (take > 0) {
            const auto* src = reinterpret_cast<const std::byte*>(rx_.data() + rxHead_);
            std::size_t got = take;
            auto* dst = Buffer.data() + Read;
            if (DiscardNull)
                got = static_cast<std::size_t>(
                    std::remove_copy(src, src + take, dst, std::byte{0}) - dst);
            else
                std::copy(src, src + take, dst);
            ConsumeLocked(take);
            Read += got;
            if (anyByte && Read > 0)
                break;
            continue;
        }
        if (lost_)
            return Read > 0 ? kErrorSuccess : kErrorIoDevice;
        if (atOnce)
            break;
        auto until = deadline;
        if (Read > 0 && intervalMs >= 0)
            until = std::min(until, Clock::now() + std::chrono::milliseconds(intervalMs));
        if (until != Clock::time_point::max() && Clock::now() >= until)
            break;
        if (!WaitLocked(until, false))
            break;
    }
    return kErrorSuccess;
}

WinError NetLine::WaitEvent(std::uint32_t Mask, std::uint32_t& Events, int WakeFd) {
    Events = 0;
    for (;;) {
        bool full = false;
        {
            std::lock_guard lock(lock_);
            PumpLocked(false);
            std::uint32_t events = pendingEvents_ & Mask;
            pendingEvents_ = 0;
            if (AvailableLocked() > reportedUnread_ && (Mask & kEvRxChar)) {
                events |= kEvRxChar;
                reportedUnread_ = AvailableLocked();
            }
            // Reported whatever the mask, as a hung-up tty is.
            if (lost_)
                events |= kEvErr;
            if (events) {
                Events = events;
                return kErrorSuccess;
            }
            full = AvailableLocked() >= kRxLimit;
        }
        pollfd p[3] = {{fd_, static_cast<short>(full ? 0 : POLLIN), 0},
                       {WakeFd, POLLIN, 0},
                       {dataFd_, POLLIN, 0}};
        const int r = ::poll(p, 3, full ? kFullPollMs : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno);
        }
        std::uint64_t count = 0;
        if (p[1].revents & POLLIN) {
            [[maybe_unused]] ssize_t n = ::read(WakeFd, &count, sizeof count);
            return kErrorSuccess;
        }
        if (p[2].revents & POLLIN) {
            [[maybe_unused]] ssize_t n = ::read(dataFd_, &count, sizeof count);
        }
        if (full && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            std::lock_guard lock(lock_);
            lost_ = true;
        }
    }
}

WinError NetLine::DrainOutput(const Timeouts& T) {
    std::lock_guard lock(lock_);
    const auto queued = [&]() -> std::size_t {
        int unsent = 0;
        if (::ioctl(fd_, TIOCOUTQ, &unsent) != 0)
            unsent = 0;
        return txQueue_.size() + static_cast<std::size_t>(std::max(unsent, 0));
    };
    std::size_t left = queued();
    const std::uint64_t totalMs =
        std::uint64_t(T.WriteTotalMultiplier) * left + T.WriteTotalConstant;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    // The socket gives no event for an empty send queue, hence the short looks; what comes
    // in meanwhile is taken in.
    while (left > 0 && !lost_) {
        if (totalMs != 0 && Clock::now() >= deadline)
            return kErrorTimeout;
        FlushQueueLocked();
        auto nap = Clock::now() + std::chrono::milliseconds(1);
        if (totalMs != 0)
            nap = std::min(nap, deadline);
        WaitLocked(nap, !txQueue_.empty());
        left = queued();
    }
    // A connection that is gone has nothing left to send, as a hung-up tty has not.
    return kErrorSuccess;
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
        reportedUnread_ = 0;
    }
    // A connection that is gone has no queues left to discard; refusing here would only
    // keep a dead port from closing.
    if (scheme_ == NetScheme::Socket || lost_ || !in)
        return kErrorSuccess;
    // Only the server's buffer of data received from the line (PURGE-DATA 1). What was
    // written is on its way as soon as the connection has it, as on a pty: purging the
    // server's buffer of data to send (2) would drop a frame written just before a close.
    std::vector<std::uint8_t> purge;
    AppendComPort(purge, kPurgeData, {1});
    const WinError e = SendAllLocked(purge, Clock::now() + std::chrono::milliseconds(kAnswerMs));
    return e == kErrorIoDevice ? kErrorSuccess : e;
}

WinError NetLine::ClearError(std::uint32_t& Errors, std::uint32_t& InQueue,
                             std::uint32_t& OutQueue) {
    Errors = InQueue = OutQueue = 0;
    std::lock_guard lock(lock_);
    PumpLocked(true);
    if (lost_)
        return kErrorIoDevice;
    Errors = std::exchange(lineErrors_, 0);
    InQueue = static_cast<std::uint32_t>(AvailableLocked());
    OutQueue = static_cast<std::uint32_t>(txQueue_.size());
    return kErrorSuccess;
}

WinError NetLine::ModemStatus(std::uint32_t& Status) {
    std::lock_guard lock(lock_);
    PumpLocked(true);
    Status = modem_;
    return kErrorSuccess;
}

} // namespace os
