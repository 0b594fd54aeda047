#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "ctl/console.h"
#include "platform/os/fd_posix.h"

namespace ctl {

void SetBinaryOutput() {
    // A reader that went away makes a write fail with EPIPE, which the run reports as an
    // output failure after putting the relays back; the signal would end it at once.
    ::signal(SIGPIPE, SIG_IGN);
}

bool WriteText(std::FILE* Stream, std::string_view Text) {
    return std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size() &&
           std::fflush(Stream) == 0;
}

// The signals are blocked and read from a signalfd by a thread of their own, so the stop
// reaches the program as an ordinary call, not inside a signal handler. That thread waits for
// no other (see docs/architecture.md, Threads).
struct StopSignals::Native {
    sigset_t Signals{};
    sigset_t Previous{};
    os::UniqueFd SignalFd;
    os::WakeUp Stop; // ends the watcher
    std::thread Watcher;

    void Watch(StopSignals& Owner) {
        for (;;) {
            pollfd p[2] = {{SignalFd.Get(), POLLIN, 0}, {Stop.Fd(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            if (p[0].revents) {
                signalfd_siginfo info{};
                if (::read(SignalFd.Get(), &info, sizeof info) == sizeof info)
                    Owner.Raise(static_cast<int>(info.ssi_signo));
            }
        }
    }
};

StopSignals::StopSignals(std::function<void()> OnStop)
    : onStop_(std::move(OnStop)), native_(std::make_unique<Native>()) {
    sigemptyset(&native_->Signals);
    sigaddset(&native_->Signals, SIGINT);
    sigaddset(&native_->Signals, SIGTERM);
    // The terminal closed (a dropped SSH session): a stop like the others, so a hold still
    // ends with the relays put back.
    sigaddset(&native_->Signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &native_->Signals, &native_->Previous);
    native_->SignalFd.Reset(::signalfd(-1, &native_->Signals, SFD_CLOEXEC));
    if (native_->SignalFd && native_->Stop.Valid())
        native_->Watcher = std::thread([this] { native_->Watch(*this); });
    else // no way to read them: they end the process as usual
        ::pthread_sigmask(SIG_SETMASK, &native_->Previous, nullptr);
}

StopSignals::~StopSignals() {
    if (native_->Watcher.joinable()) {
        native_->Stop.Signal();
        native_->Watcher.join();
    }
    native_->SignalFd.Reset();
    // A signal that came in meanwhile stays pending and ends the process as usual now.
    ::pthread_sigmask(SIG_SETMASK, &native_->Previous, nullptr);
}

} // namespace ctl
