// pyserial's RFC 2217 server (serial.rfc2217.PortManager, python3-serial) in front of a pty,
// for tests where a second real server shows more than ser2net: started on 127.0.0.1 at a
// port of the system's choosing, killed when the test is done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace support {

class PyserialServer {
public:
    // Serves Device; returns once the server listens. Throws when python3-serial is missing
    // or the server does not come up.
    explicit PyserialServer(const std::string& Device);
    ~PyserialServer();
    PyserialServer(const PyserialServer&) = delete;
    PyserialServer& operator=(const PyserialServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    void Stop();
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace support
