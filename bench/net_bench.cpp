// A card behind ser2net on loopback beside a card on a local pty, in the same run: receive
// throughput into the real window's log, the server's own limit (a plain socket reader on
// the same feed), and click to line (a mouse click on Relay 2 delivered through Qt to both
// bytes read on the card's pty).
//
//   net_bench [ROUNDS]          every case in a child process of its own, ROUNDS rounds (5)
//                               taken in turn, and a table of the medians
//   net_bench receive KIND MB   one run; KIND is local, rfc2217, socket, rfc2217-64k or
//                               socket-64k (ser2net with dev-to-net-bufsize: 65536); prints
//                               seconds
//   net_bench reader KIND MB    the line's own limit: a plain reader of the pty (local) or
//                               of the server's socket; prints seconds
//   net_bench click KIND N      N clicks; prints the median and 99th percentile in ms
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTest>

#include "bench/program.h"
#include "bench/stats.h"
#include "platform/vcl/gui/qtnative.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
constexpr std::size_t MB = 1024 * 1024;

std::string Pattern() {
    std::string line;
    for (int i = 0; i < 78; ++i)
        line += static_cast<char>('!' + (i * 7) % 90);
    line += "\r\n";
    std::string block;
    while (block.size() < 64 * 1024)
        block += line;
    return block;
}

void Feed(int Fd, const std::string& Block, std::size_t Total) {
    std::size_t sent = 0;
    while (sent < Total) {
        const ssize_t w = write(Fd, Block.data(), std::min(Block.size(), Total - sent));
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EINTR && errno != EAGAIN) {
            std::perror("write");
            std::exit(1);
        }
        pollfd p{Fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

// KIND is local, rfc2217 or socket, or one of the latter two with "-64k": the server reads
// its device in pieces of 64 KiB instead of its default 64 bytes (dev-to-net-bufsize), which
// is what caps its own throughput.
support::Ser2net::Kind KindOf(const std::string& Kind) {
    return Kind.starts_with("socket") ? support::Ser2net::Kind::Raw
                                      : support::Ser2net::Kind::Rfc2217;
}

int DeviceBufferOf(const std::string& Kind) {
    return Kind.ends_with("-64k") ? 65536 : 0;
}

std::unique_ptr<support::Ser2net> Server(const std::string& Device, const std::string& Kind) {
    return std::make_unique<support::Ser2net>(Device, KindOf(Kind), 1, DeviceBufferOf(Kind));
}

// The window with Com3 on the local pty, or linked to ser2net in front of it.
struct Rig {
    explicit Rig(const std::string& Kind)
        : program(Kind == "local" ? "com3" : "com9",
                  [&](const support::TempPrefix& Prefix, support::PtyCard& Card) {
                      if (Kind == "local")
                          return;
                      server = Server(Card.SlavePath(), Kind);
                      std::filesystem::create_symlink(server->Url(), Prefix.DosDevices() / "com3");
                  }) {}
    // Ready once the device behind the port is open and set up (a raw TCP port gives no
    // sign of it otherwise).
    bool Ready() {
        if (!program.Started())
            return false;
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (!(program.Card().SlaveHeldOpen() && program.Card().SlaveSpeed() == 9600)) {
            if (Clock::now() > giveUp)
                return false;
            QApplication::processEvents();
        }
        return true;
    }

    std::unique_ptr<support::Ser2net> server; // before program: the program goes first
    bench::Program program;
};

int RunReceive(const std::string& Kind, std::size_t Bytes) {
    Rig rig(Kind);
    if (!rig.Ready())
        return 1;
    const std::string block = Pattern();
    const auto start = Clock::now();
    std::thread feeder(Feed, rig.program.Card().Master(), std::cref(block), Bytes);
    auto lastProgress = Clock::now();
    std::size_t seen = 0;
    while (FormTolvane->Memo->Length() < Bytes) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (const std::size_t length = FormTolvane->Memo->Length(); length != seen) {
            seen = length;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the log stopped at %zu of %zu bytes\n", seen, Bytes);
            std::_Exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    feeder.join();
    std::printf("%.4f\n", seconds);
    return 0;
}

int RunReader(const std::string& Kind, std::size_t Bytes) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com9");
    std::unique_ptr<support::Ser2net> server;
    int fd = -1;
    if (Kind == "local") {
        fd = open(card.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    } else {
        server = Server(card.SlavePath(), Kind);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server->Port());
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return 1;
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (!(card.SlaveHeldOpen() && card.SlaveSpeed() == 9600))
            if (Clock::now() > giveUp)
                return 1;
    }
    if (fd < 0)
        return 1;
    // Over telnet the server's option requests come first: a few bytes in megabytes.
    const std::string block = Pattern();
    const auto start = Clock::now();
    std::thread feeder(Feed, card.Master(), std::cref(block), Bytes);
    std::vector<char> buffer(64 * 1024);
    std::size_t got = 0;
    while (got < Bytes) {
        const ssize_t r = read(fd, buffer.data(), buffer.size());
        if (r <= 0)
            return 1;
        got += static_cast<std::size_t>(r);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    feeder.join();
    close(fd);
    std::printf("%.4f\n", seconds);
    return 0;
}

int RunClicks(const std::string& Kind, int Clicks) {
    Rig rig(Kind);
    if (!rig.Ready())
        return 1;
    QWidget* button = vcl::NativeWidget(*FormTolvane->ButtonRelay2);
    support::PtyCard& card = rig.program.Card();
    std::vector<double> ms;
    char buffer[64];
    for (int i = 0; i < Clicks; ++i) {
        const auto start = Clock::now();
        QTest::mouseClick(button, Qt::LeftButton);
        std::size_t got = 0;
        while (got < 2) {
            pollfd p{card.Master(), POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return 1;
            const ssize_t r = read(card.Master(), buffer, sizeof buffer);
            if (r > 0)
                got += static_cast<std::size_t>(r);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double Q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(Q * double(ms.size())))];
    };
    std::printf("%.4f %.4f\n", at(0.5), at(0.99));
    return 0;
}

std::vector<double> Run(const char* Self, const std::string& Args, int Fields) {
    const std::string command = std::string(Self) + " " + Args;
    FILE* out = popen(command.c_str(), "r");
    std::vector<double> values(static_cast<std::size_t>(Fields));
    for (double& v : values)
        if (!out || std::fscanf(out, "%lf", &v) != 1) {
            std::fprintf(stderr, "run failed: %s\n", command.c_str());
            std::exit(1);
        }
    pclose(out);
    return values;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    if (argc == 4) {
        const std::string what = argv[1], kind = argv[2];
        const int n = std::atoi(argv[3]);
        if (what == "receive")
            return RunReceive(kind, static_cast<std::size_t>(n) * MB);
        if (what == "reader")
            return RunReader(kind, static_cast<std::size_t>(n) * MB);
        if (what == "click") {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return RunClicks(kind, n);
        }
        return 2;
    }
    const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const int mb = 20, clicks = 200;
    const std::string kinds[] = {"local", "rfc2217", "socket", "rfc2217-64k", "socket-64k"};
    std::map<std::string, std::vector<double>> receive, reader, median, p99;
    // Round after round, every case in turn, so a change in the machine's load falls on all.
    for (int round = 0; round < rounds; ++round)
        for (const std::string& kind : kinds) {
            const std::string size = std::string(" ").append(std::to_string(mb));
            receive[kind].push_back(Run(argv[0], "receive " + kind + size, 1)[0]);
            reader[kind].push_back(Run(argv[0], "reader " + kind + size, 1)[0]);
            const auto c = Run(argv[0], "click " + kind + " " + std::to_string(clicks), 2);
            median[kind].push_back(c[0]);
            p99[kind].push_back(c[1]);
        }
    std::printf("medians of %d rounds; %d MB fed, %d clicks per round\n", rounds, mb, clicks);
    std::printf("%-8s %12s %12s %8s %14s %12s\n", "line", "log MB/s", "reader MB/s", "ratio",
                "click med ms", "click p99 ms");
    for (const std::string& kind : kinds) {
        const double log = mb / Median(receive[kind]), limit = mb / Median(reader[kind]);
        std::printf("%-8s %12.1f %12.1f %8.2f %14.3f %12.3f\n", kind.c_str(), log, limit,
                    log / limit, Median(median[kind]), Median(p99[kind]));
    }
    const double local = Median(median["local"]);
    for (const char* kind : {"rfc2217", "socket", "rfc2217-64k", "socket-64k"})
        std::printf("%s: log at %.0f%% of the server's limit (target >= 50%%), click median "
                    "%+.3f ms from the local pty's (target <= +1 ms)\n",
                    kind, 100.0 * Median(reader[kind]) / Median(receive[kind]),
                    Median(median[kind]) - local);
    return 0;
}
