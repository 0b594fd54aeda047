// How long the program waits for a network line while the peer sends without pause: the
// main thread's calls on the port (the input count, ClearError) and the close, each timed,
// with the reader of the line running and a flood of data, IAC IAC, IAC NOP or a
// subnegotiation without its end coming in; a quiet line beside them as the reference. A stop
// takes effect once the main thread gets the line, so these waits bound a stop's delay.
//
//   flood_bench [CALLS]   CALLS timed calls per case (200); prints min, median, 99th
//                         percentile and max in ms, then the close's time
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "platform/os/serial/net/netline_posix.h"
#include "platform/os/serial/serial_posix.h"
#include "support/ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

struct Case {
    const char* Name;
    std::string Pattern; // empty: a quiet line
};

void Run(const Case& C, int Calls) {
    support::SilentListener listener;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(listener.Port());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int peer = listener.AcceptNow();
    ::fcntl(client, F_SETFL, O_NONBLOCK);
    std::unique_ptr<os::NetLine> line;
    os::NetLine::Adopt(os::UniqueFd(client), os::NetScheme::Rfc2217, line);
    auto device = os::DeviceOnLine(std::move(line));

    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        if (C.Pattern.empty())
            return;
        std::string chunk;
        while (chunk.size() < (1 << 20))
            chunk += C.Pattern;
        while (!stop && ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    std::thread waiter([&] {
        std::uint32_t ev = 0;
        device->WaitEvent(0, ev); // starts the reader
    });
    std::vector<double> waits;
    std::vector<char> buffer(1 << 16);
    for (int i = 0; i < Calls; ++i) {
        // The program reads what comes, as listen does, then asks for the counts.
        std::size_t got = 0;
        device->Read(std::as_writable_bytes(std::span(buffer)), got);
        std::uint32_t errors = 0, in = 0, out = 0;
        const auto start = Clock::now();
        device->ClearError(errors, in, out);
        waits.push_back(Ms(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device->CancelWait();
    waiter.join();
    const auto closing = Clock::now();
    device.reset();
    const double close = Ms(Clock::now() - closing);
    stop = true;
    ::shutdown(peer, SHUT_RDWR);
    flooder.join();
    ::close(peer);
    std::printf("%-16s %8.3f %8.3f %8.3f %8.3f %10.3f\n", C.Name,
                *std::min_element(waits.begin(), waits.end()), bench::Median(waits),
                bench::Quantile(waits, 0.99), *std::max_element(waits.begin(), waits.end()),
                close);
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    const Case cases[] = {
        {"quiet", ""},
        {"data", "0123456789abcdef"},
        {"IAC IAC", "\xFF\xFF"},
        {"IAC NOP", "\xFF\xF1"},
        {"SB without SE", std::string("\xFF\xFA\x2C", 3) + std::string(8192, 'x')},
    };
    std::printf("A main-thread call's wait for the network line (ClearError), %d calls per "
                "case, in ms;\nthen the close's time in ms (the reader ends).\n",
                calls);
    std::printf("%-16s %8s %8s %8s %8s %10s\n", "peer sends", "min", "median", "p99", "max",
                "close");
    for (const Case& c : cases)
        Run(c, calls);
}
