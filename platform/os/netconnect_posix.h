// Connecting to a network serial port: the name lookup, the connect, both within one bound,
// and the retry for a server that is still letting the last connection go.
#pragma once

#include <functional>

#include "platform/os/commtimeouts.h"
#include "platform/os/fd_posix.h"
#include "platform/os/neturl.h"
#include "platform/os/winerror.h"

namespace os {

// Looks Url's host up and connects to its addresses in turn, all before Deadline, then hands
// the connected non-blocking socket to Start, which sets the connection up and returns 0 or
// why not. A server that answers 5 ("in use") is tried again with growing pauses while the
// bound allows: ser2net needs a moment to let the last connection go, and a port reopened at
// once finds it still held. Otherwise 2 for a name that does not resolve or a refused
// connection, 121 for no answer before Deadline, 995 once a stop was requested
// (AbortOpens), or what Start returned.
WinError ConnectWithRetry(const NetUrl& Url, SteadyClock::time_point Deadline,
                          const std::function<WinError(UniqueFd Socket)>& Start);

} // namespace os
