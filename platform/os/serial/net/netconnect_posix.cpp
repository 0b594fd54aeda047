#include "platform/os/serial/net/netconnect_posix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os/serial/openabort_posix.h"

namespace os {

namespace {

using Clock = SteadyClock;

// Dead peers without a reset (a cable pulled, a machine switched off) show within seconds as
// a lost connection rather than after the system's two hours.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3, kUserTimeoutMs = 10000;

// What a name lookup hands back; shared with the thread that runs it, since a lookup the
// caller has given up on may still finish later. Ready is signalled when it has.
struct Lookup {
    std::mutex Lock;
    bool Finished = false;
    int Error = 0;
    addrinfo* Result = nullptr;
    WakeUp Ready;
    ~Lookup() {
        if (Result)
            ::freeaddrinfo(Result);
    }
};

// Waits until Fd has one of Events, Deadline passes or a stop request comes (AbortOpens):
// > 0, 0 or -1 with errno, as poll; a stop is > 0 with OpensAborted() true.
int PollAbortable(int Fd, short Events, Clock::time_point Deadline) {
    pollfd p[2] = {{Fd, Events, 0}, {OpenAbortFd(), POLLIN, 0}};
    return ::poll(p, p[1].fd >= 0 ? 2 : 1, PollTimeoutMs(Deadline, Clock::now()));
}

// Resolves Url's host within Deadline: kErrorSuccess with the addresses in Result (to free
// with freeaddrinfo), kErrorFileNotFound for a name that does not resolve, kErrorSemTimeout
// for no answer in time. An address is taken at once; a name is looked up on a thread of its
// own, since getaddrinfo cannot be bounded, and a lookup that outlives the bound is left to
// end by itself (see docs/architecture.md, Threads).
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
        if (!lookup->Ready.Valid())
            return FromErrno(lookup->Ready.Error());
        try {
            std::thread([lookup, host = Url.Host, service, hints] {
                addrinfo* found = nullptr;
                const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
                std::lock_guard lock(lookup->Lock);
                lookup->Result = found;
                lookup->Error = error;
                lookup->Finished = true;
                lookup->Ready.Signal();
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
            const int w = PollAbortable(lookup->Ready.Fd(), POLLIN, Deadline);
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

// Connects to one address within Deadline: the connected socket, or none with Error set.
UniqueFd ConnectOne(const addrinfo& A, Clock::time_point Deadline, WinError& Error) {
    UniqueFd fd(::socket(A.ai_family, A.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, A.ai_protocol));
    if (!fd) {
        Error = FromErrno(errno);
        return {};
    }
    int err = 0;
    if (::connect(fd.Get(), A.ai_addr, A.ai_addrlen) != 0) {
        err = errno;
        while (err == EINPROGRESS || err == EINTR) {
            const int r = PollAbortable(fd.Get(), POLLOUT, Deadline);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || OpensAborted()) {
                Error = OpensAborted() ? kErrorOperationAborted
                        : r == 0       ? kErrorSemTimeout
                                       : FromErrno(errno);
                return {};
            }
            socklen_t len = sizeof err;
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            break;
        }
    }
    if (err != 0) {
        Error = FromErrno(err);
        return {};
    }
    // Relay frames are a few bytes each: send them at once rather than gathering.
    SetOption(fd.Get(), IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    SetOption(fd.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
    Error = kErrorSuccess;
    return fd;
}

} // namespace

WinError ConnectWithRetry(
    const NetUrl& Url, SteadyClock::time_point Deadline,
    const std::function<WinError(UniqueFd Socket, SteadyClock::duration ConnectTook)>& Start) {
    if (OpensAborted())
        return kErrorOperationAborted;
    addrinfo* found = nullptr;
    if (WinError e = Resolve(Url, Deadline, found))
        return e;
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    // Another client holding the port does not pass: that is "access denied" once the bound
    // has passed, as on a local port another program holds.
    auto pause = std::chrono::milliseconds(5);
    std::optional<Clock::time_point> heldUntil;
    for (;;) {
        WinError error = kErrorFileNotFound;
        UniqueFd socket;
        const auto started = Clock::now();
        for (const addrinfo* a = addresses.get(); a && !socket; a = a->ai_next) {
            socket = ConnectOne(*a, Deadline, error);
            if (error == kErrorSemTimeout || error == kErrorOperationAborted)
                break;
        }
        if (!socket)
            return error;
        error = Start(std::move(socket), Clock::now() - started);
        if (error == kErrorAccessDenied && !heldUntil)
            heldUntil = Clock::now() + kHeldRetry;
        if (error == kErrorAccessDenied && Clock::now() + pause < std::min(Deadline, *heldUntil)) {
            PollAbortable(-1, 0, Clock::now() + pause);
            if (OpensAborted())
                return kErrorOperationAborted;
            pause = std::min(pause * 2, std::chrono::milliseconds(200));
            continue;
        }
        return error;
    }
}

} // namespace os
