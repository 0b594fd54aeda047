#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "ctl/console.h"

namespace ctl {

void SetBinaryOutput() {}

bool WriteText(std::FILE* Stream, std::string_view Text) {
    return std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size() &&
           std::fflush(Stream) == 0;
}

// The signals are blocked and read from a signalfd by a thread of their own, so the stop
// reaches the program as an ordinary call, not inside a signal handler.
struct StopSignals::Native {
    sigset_t Signals{};
    sigset_t Previous{};
    int SignalFd = -1;
    int WakeFd = -1; // ends the watcher
    std::thread Watcher;

    void Watch(StopSignals& Owner) {
        for (;;) {
            pollfd p[2] = {{SignalFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            if (p[0].revents) {
                signalfd_siginfo info{};
                if (::read(SignalFd, &info, sizeof info) == sizeof info)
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
    ::pthread_sigmask(SIG_BLOCK, &native_->Signals, &native_->Previous);
    native_->SignalFd = ::signalfd(-1, &native_->Signals, SFD_CLOEXEC);
    native_->WakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (native_->SignalFd >= 0 && native_->WakeFd >= 0)
        native_->Watcher = std::thread([this] { native_->Watch(*this); });
    else // no way to read them: they end the process as usual
        ::pthread_sigmask(SIG_SETMASK, &native_->Previous, nullptr);
}

StopSignals::~StopSignals() {
    if (native_->Watcher.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(native_->WakeFd, &one, sizeof one);
        native_->Watcher.join();
    }
    if (native_->SignalFd >= 0)
        ::close(native_->SignalFd);
    if (native_->WakeFd >= 0)
        ::close(native_->WakeFd);
    // A signal that came in meanwhile stays pending and ends the process as usual now.
    ::pthread_sigmask(SIG_SETMASK, &native_->Previous, nullptr);
}

} // namespace ctl
