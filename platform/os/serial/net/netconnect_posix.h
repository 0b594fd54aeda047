// Connecting to a network serial port: the name lookup, the connect, both within one bound,
// and the retry for a server that is still letting the last connection go.
#pragma once

#include <chrono>
#include <functional>

#include "platform/os/serial/commtimeouts.h"
#include "platform/os/fd_posix.h"
#include "platform/os/serial/net/neturl.h"
#include "platform/os/winerror.h"

namespace os {

// Looks Url's host up and connects to its addresses in turn, all before Deadline, then hands
// the connected non-blocking socket to Start, with the time the connect took, which sets the
// connection up and returns kErrorSuccess or why not. A server that answers
// kErrorAccessDenied ("in use") is tried again with growing pauses for kHeldRetry at most:
// ser2net needs a moment to let the last connection go, and a port reopened at once finds it
// still held. Otherwise kErrorFileNotFound for a name that does not resolve or a refused
// connection, kErrorSemTimeout for no answer before Deadline, kErrorOperationAborted once a
// stop was requested (AbortOpens), or what Start returned.
WinError ConnectWithRetry(
    const NetUrl& Url, SteadyClock::time_point Deadline,
    const std::function<WinError(UniqueFd Socket, SteadyClock::duration ConnectTook)>& Start);

// How long a port the server reports in use is tried again (ser2net lets the last
// connection go within milliseconds); then it is held: 5.
inline constexpr auto kHeldRetry = std::chrono::milliseconds(1000);

} // namespace os
