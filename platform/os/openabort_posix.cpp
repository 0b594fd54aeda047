#include "platform/os/openabort_posix.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/os/serial.h"

namespace os {

namespace {

std::atomic<bool> aborted{false};

int AbortFd() noexcept {
    // Made once, at the first use; never closed, as it stays readable for the rest of the run.
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

} // namespace

void AbortOpens() noexcept {
    aborted.store(true);
    if (AbortFd() >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(AbortFd(), &one, sizeof one);
    }
}

bool OpensAborted() noexcept {
    return aborted.load();
}

int OpenAbortFd() noexcept {
    return AbortFd();
}

} // namespace os
