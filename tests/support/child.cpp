#include "support/child.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace support {

void KillAndReap(pid_t& Pid) {
    if (Pid < 0)
        return;
    ::kill(Pid, SIGKILL);
    while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
}

} // namespace support
