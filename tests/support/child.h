// A server or program the test started as a child process, ended at once: killed and reaped,
// so that no zombie and no listening socket outlives the test.
#pragma once

#include <sys/types.h>

namespace support {

// Kills Pid with SIGKILL and waits for it; then Pid is -1. Nothing when Pid is -1 already.
void KillAndReap(pid_t& Pid);

} // namespace support
