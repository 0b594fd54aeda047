#include "platform/os/serial/openabort_posix.h"

#include <atomic>

#include "platform/os/fd_posix.h"
#include "platform/os/serial/serial.h"

namespace os {

namespace {

std::atomic<bool> aborted{false};

const WakeUp& Abort() noexcept {
    // Made once, at the first use; never drained, as it stays readable for the rest of the run.
    static const WakeUp wake;
    return wake;
}

} // namespace

void AbortOpens() noexcept {
    aborted.store(true);
    if (Abort().Valid())
        Abort().Signal();
}

bool OpensAborted() noexcept {
    return aborted.load();
}

int OpenAbortFd() noexcept {
    return Abort().Fd();
}

bool StopEndsWrites::Ended() noexcept {
    return Count().load() > 0 && aborted.load();
}

int StopEndsWrites::Fd() noexcept {
    return Count().load() > 0 ? Abort().Fd() : -1;
}

} // namespace os
