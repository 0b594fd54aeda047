#include "support/pyserial.h"
#include "support/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

extern char** environ;

namespace support {

PyserialServer::PyserialServer(const std::string& Device) {
    const std::string script = TOLVANE_RFC2217_SERVER;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Debian's python3, the one python3-serial belongs to, whatever else PATH finds first.
    const char* argv[] = {"/usr/bin/python3", script.c_str(), Device.c_str(), nullptr};
    const int r =
        ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (r != 0) {
        ::close(out[0]);
        pid_ = -1;
        throw std::runtime_error("python3 does not start");
    }
    // The first line is the port, once it listens; the end of the output is a server that
    // did not come up.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(out[0]);
    if (line.empty() || line.find_first_not_of("0123456789") != line.npos) {
        Stop();
        throw std::runtime_error("pyserial's RFC 2217 server did not come up "
                                 "(scripts/deps.sh installs python3-serial)");
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line));
}

PyserialServer::~PyserialServer() {
    Stop();
}

void PyserialServer::Stop() {
    KillAndReap(pid_);
}

} // namespace support
