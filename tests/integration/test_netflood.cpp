// Network peers that never pause: one that sends without end, one that asks for telnet
// options without reading the answers. The port stays in the program's hands: each look at
// the line does a bounded amount of work, and a peer that would grow our replies without
// bound is dropped.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/serial/net/netline_posix.h"
#include "platform/os/serial/serial.h"
#include "platform/os/serial/serial_posix.h"
#include "support/ser2net.h"
#include "support/watchdog.h"

namespace {

using namespace std::chrono_literals;

// A connected pair on 127.0.0.1: the device on one end, speaking telnet (no negotiation),
// and the test's peer on the other.
struct Connection {
    std::unique_ptr<os::SerialDevice> Device;
    int Peer = -1;
    ~Connection() {
        Device.reset();
        if (Peer >= 0)
            ::close(Peer);
    }
};

// The device's own socket, for a look at what it has not taken in.
int Connect(Connection& C) {
    support::SilentListener listener;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(client, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(listener.Port());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    C.Peer = listener.AcceptNow();
    EXPECT_GE(C.Peer, 0);
    EXPECT_EQ(::fcntl(client, F_SETFL, O_NONBLOCK), 0);
    std::unique_ptr<os::NetLine> line;
    EXPECT_EQ(os::NetLine::Adopt(os::UniqueFd(client), os::NetScheme::Rfc2217, line), 0u);
    C.Device = os::DeviceOnLine(std::move(line));
    return client;
}

struct FloodCase {
    const char* Name;
    std::string Pattern;
};

// A peer that sends without pause keeps the socket full. One look at the line (here the
// program's ClearError, as the reader's own reads) takes a bounded amount of it and lets go
// of the line's lock, whatever the bytes decode to: commands that decode to nothing would
// otherwise keep it in recv for as long as the peer sends, and no other call of the program
// would get the line.
TEST(NetFloodTest, OneLookAtTheLineTakesABoundedAmountWhateverItDecodesTo) {
    const FloodCase cases[] = {
        {"data", "0123456789abcdef"},
        {"IAC IAC", "\xFF\xFF"},
        {"IAC NOP", "\xFF\xF1"},
        {"SB without SE", std::string("\xFF\xFA\x2C", 3) + std::string(8192, 'x')},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Connection conn;
        const int client = Connect(conn);
        ASSERT_TRUE(conn.Device);
        // The peer fills the sockets: it sends until they take no more.
        ASSERT_EQ(::fcntl(conn.Peer, F_SETFL, O_NONBLOCK), 0);
        std::string chunk;
        while (chunk.size() < (1 << 20))
            chunk += c.Pattern;
        while (::send(conn.Peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        int waiting = 0;
        ASSERT_EQ(::ioctl(client, FIONREAD, &waiting), 0);
        ASSERT_GT(waiting, 0);
        std::uint32_t errors = 0, in = 0, out = 0;
        ASSERT_EQ(conn.Device->ClearError(errors, in, out), 0u);
        int left = 0;
        ASSERT_EQ(::ioctl(client, FIONREAD, &left), 0);
        EXPECT_GT(left, 0) << "one look took all " << waiting << " bytes";
        EXPECT_LT(left, waiting);
    }
}

// Every DO for an option we refuse calls for a WONT. A peer that asks without reading gets
// its answers queued up to a few KiB; then the line is dropped with an error, as a driver
// whose buffer overflowed reports it, instead of the queue growing with every request.
TEST(NetFloodTest, APeerThatAsksWithoutReadingIsDroppedOnceTheRepliesReachTheirBound) {
    Connection conn;
    Connect(conn);
    ASSERT_TRUE(conn.Device);
    // Far more requests than the sockets hold answers for, sent at once, then silence.
    std::string asks;
    constexpr int kAsks = 4 << 20; // 12 MiB of answers, beyond what the sockets buffer
    asks.reserve(3 * kAsks);
    for (int i = 0; i < kAsks; ++i)
        asks += "\xFF\xFD\x01"; // DO ECHO
    std::thread sender([&] {
        std::size_t done = 0;
        while (done < asks.size()) {
            const ssize_t n = ::send(conn.Peer, asks.data() + done, asks.size() - done,
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    });
    support::Watchdog guard(10s, [&] { conn.Device->CancelWait(); });
    std::uint32_t ev = 0;
    ASSERT_EQ(conn.Device->WaitEvent(os::kEvRxChar | os::kEvErr, ev), 0u);
    EXPECT_EQ(ev & os::kEvErr, os::kEvErr);
    std::uint32_t errors = 0, in = 0, out = 0;
    EXPECT_EQ(conn.Device->ClearError(errors, in, out), os::kErrorIoDevice);
    conn.Device.reset();
    ::shutdown(conn.Peer, SHUT_RDWR); // a sender still under way stops
    sender.join();
}

} // namespace
