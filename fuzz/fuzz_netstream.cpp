// A network serial port's receive side on an arbitrary server stream: telnet option
// negotiation, subnegotiations, notifications and data, through a socket pair. With the
// first byte even the rest is taken as it is (nothing may crash or hang); with it odd the
// rest is data, sent escaped as a server sends it, and must come out exactly.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/os/serial/net/netline_posix.h"
#include "platform/os/serial/serial_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0 || Size > 32768) // the socket pair holds it all before the port reads
        return 0;
    const bool dataOnly = Data[0] & 1;
    std::string stream;
    for (std::size_t i = 1; i < Size; ++i) {
        stream.push_back(static_cast<char>(Data[i]));
        if (dataOnly && Data[i] == 0xFF)
            stream.push_back('\xFF');
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::unique_ptr<os::NetLine> line;
    if (os::NetLine::Adopt(os::UniqueFd(pair[0]), os::NetScheme::Rfc2217, line) != 0) {
        ::close(pair[1]);
        return 0;
    }
    if (::write(pair[1], stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) {
        ::close(pair[1]);
        return 0;
    }
    ::close(pair[1]); // then the server hangs up
    const auto device = os::DeviceOnLine(std::move(line));
    if (!device)
        return 0;

    std::string got;
    for (;;) {
        std::uint32_t events = 0;
        if (device->WaitEvent(0x5FF, events) != 0)
            break;
        std::uint32_t errors = 0, in = 0, out = 0, status = 0;
        device->ClearError(errors, in, out);
        device->ModemStatus(status);
        char buffer[4096];
        std::size_t n = 0;
        const os::WinError e = device->Read(std::as_writable_bytes(std::span(buffer)), n);
        got.append(buffer, n);
        if (e != 0)
            break; // the hang-up, once everything was read
    }
    if (dataOnly && got != std::string(reinterpret_cast<const char*>(Data) + 1, Size - 1)) {
        std::fprintf(stderr, "data came out as %zu bytes of %zu\n", got.size(), Size - 1);
        std::abort();
    }
    return 0;
}
