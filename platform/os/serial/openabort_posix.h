// The stop request for network opens (AbortOpens in serial.h): an eventfd that turns
// readable for good once a stop came, for the waits of a connection being set up to watch.
#pragma once

namespace os {

// True once AbortOpens has run.
bool OpensAborted() noexcept;
// Readable from the moment AbortOpens runs; -1 when no eventfd could be made (the waits
// then only look at OpensAborted between their bounded steps).
int OpenAbortFd() noexcept;

} // namespace os
