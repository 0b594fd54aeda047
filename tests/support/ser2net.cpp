/*
 * Runs a real ser2net process on a loopback port for one object's lifetime, and offers the small
 * socket helpers this needs. The constructor makes a temp folder, picks a free port, writes the
 * YAML config and hands over to Start(), which spawns the server and polls the kernel's socket
 * table until the port listens. Port and config outlive Kill(), so a later Start() serves the same
 * device at the same address. A failed system call becomes an exception carrying errno.
 */
#include "support/ser2net.h"
#include "support/child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace support {

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
[[noreturn]] void Fail(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

// Port 0 lets the kernel choose; Bound then gets the chosen port in host byte order. The caller
// owns the returned descriptor, which is bound but not yet listening.
int BoundLocalSocket(std::uint16_t Port, std::uint16_t& Bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Fail("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    Bound = ntohs(a.sin_port);
    return fd;
}

} // namespace

SilentListener::SilentListener() {
    fd_ = BoundLocalSocket(0, port_);
    // Connections complete in the kernel and wait in the backlog; none is ever accepted.
    if (::listen(fd_, 8) != 0)
        Fail("listen");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

SilentListener::~SilentListener() {
    ::close(fd_);
}

int SilentListener::AcceptNow() {
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Listening(std::uint16_t Port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", Port);
    std::getline(tcp, line); // header
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. Connections made through the port have the same local address but
        // another state.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

std::uint16_t FreeLocalPort() {
    std::uint16_t port = 0;
    ::close(BoundLocalSocket(0, port));
    return port;
}

Ser2net::Ser2net(std::string Device, Kind K, int Connections, int DeviceBuffer)
    : device_(std::move(Device)), kind_(K) {
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvane-ser2net-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        Fail("mkdtemp");
    dir_ = tmpl;
    port_ = FreeLocalPort();
    std::ofstream config(dir_ / "ser2net.yaml");
    config << "%YAML 1.1\n---\nconnection: &card\n  accepter: "
           << (kind_ == Kind::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port_
           << "\n  connector: serialdev," << device_ << ",9600n81,local\n";
    // The options key is written only when an entry follows under it; the defaults leave it out.
    if (Connections != 1 || DeviceBuffer > 0)
        config << "  options:\n";
    if (Connections != 1)
        config << "    max-connections: " << Connections << "\n";
    if (DeviceBuffer > 0)
        config << "    dev-to-net-bufsize: " << DeviceBuffer << "\n";
    // Flushes the config to disk before the server reads it.
    config.close();
    Start();
}

Ser2net::~Ser2net() {
    Kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string Ser2net::Url() const {
    return (kind_ == Kind::Rfc2217 ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") +
           std::to_string(port_);
}

void Ser2net::Start() {
    const std::string config = (dir_ / "ser2net.yaml").string();
    const std::string log = (dir_ / "ser2net.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the output of earlier runs across a restart. Standard output must be opened
    // before it is duplicated to standard error, or errors would go to the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // With -n the server stays in the foreground. One that forked away would leave pid_ naming a
    // parent that exits, which the loop below takes for a failure.
    const char* argv[] = {"ser2net", "-n", "-d", "-c", config.c_str(), nullptr};
    const int r = ::posix_spawnp(&pid_, "ser2net", &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error and need not set errno, which Fail() reads.
    if (r != 0) {
        pid_ = -1;
        errno = r;
        Fail("ser2net (scripts/deps.sh installs it)");
    }
    // Up when the kernel lists its listening socket; a server that exits has failed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Listening(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is reaped here, so its number may be given to another; pid_ must not
            // keep it.
            pid_ = -1;
            throw std::runtime_error("ser2net exited: " + ReadFile(log));
        }
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("ser2net does not listen: " + ReadFile(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Ser2net::Kill() {
    KillAndReap(pid_);
}

} // namespace support
