// The real ser2net in front of a pty, for tests of network serial ports: started with a
// config of its own on 127.0.0.1 at a free port, stopped (or killed) when the test says.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace support {

// A listening socket on 127.0.0.1 at a free port that never accepts: the kernel completes
// connections to it, and nothing ever answers. Connected() tells whether one came.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    // Takes a connection that came in, if one did (non-blocking); -1 when none came.
    int AcceptNow();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 nothing listens on at the moment of the call.
std::uint16_t FreeLocalPort();
// True when the kernel lists a socket listening on 127.0.0.1:Port.
bool Listening(std::uint16_t Port);

class Ser2net {
public:
    enum class Kind { Rfc2217, Raw };

    // Serves Device (a pty slave) as Kind on 127.0.0.1 at a free port to at most
    // Connections clients at once (ser2net's max-connections), reading the device in pieces
    // of up to DeviceBuffer bytes (its dev-to-net-bufsize; 0 keeps ser2net's 64); returns
    // once the server listens. Throws when ser2net is missing or does not come up.
    Ser2net(std::string Device, Kind K, int Connections = 1, int DeviceBuffer = 0);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    std::uint16_t Port() const { return port_; }
    // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT.
    std::string Url() const;

    // The server dies at once (SIGKILL), as on a crash or a power cut of the rig.
    void Kill();
    // Starts it again at the same port; returns once it listens.
    void Start();

private:
    std::filesystem::path dir_;
    std::string device_;
    Kind kind_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace support
