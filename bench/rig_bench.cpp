// tolvanectl on the rig: how exact a pulse's hold is, and how soon listen --reconnect logs
// again once a device or a server is back.
//
//   rig_bench [PULSES] [ROUNDS]    (200 and 20 by default; run it from a Release build)
//
// Pulses: `tolvanectl --assume 0 -w 0 pulse 1 100ms` on a pty, PULSES times; the hold is the
// time from the first frame's bytes to the second's as the card (the pty's master) reads
// them. Prints the median and the 99th percentile of the error against 100 ms.
// Reconnection: `tolvanectl listen --reconnect` on a pty whose device vanishes and a new
// one appears under the same COM name, and on a card behind ser2net that is killed and
// started again; from the device's return (the new pty linked, the server listening) to the
// first byte the card sends appearing on tolvanectl's output, ROUNDS times each.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/cardread.h"
#include "bench/stats.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kCtl = TOLVANECTL;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

void Pulses(int Count) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix);
    std::vector<double> errors;
    for (int i = 0; i < Count; ++i) {
        ctltest::Process p(kCtl, {"--assume", "0", "-w", "0", "pulse", "1", "100ms"});
        std::string got;
        const auto on = bench::ReadBytes(card, 2, got);
        const auto off = bench::ReadBytes(card, 4, got);
        if (p.Wait() != 0 || got != std::string("C\x01"
                                                "C\x00",
                                                4)) {
            std::fprintf(stderr, "pulse %d failed: %s\n", i, p.Err().c_str());
            std::exit(1);
        }
        errors.push_back(Ms(off - on) - 100.0);
    }
    std::vector<double> absolute;
    for (double e : errors)
        absolute.push_back(std::fabs(e));
    std::printf("pulse 1 100ms, %d pulses: hold error median %+.2f ms, p99 |error| %.2f ms, "
                "largest %.2f ms\n",
                Count, bench::Quantile(errors, 0.5), bench::Quantile(absolute, 0.99),
                bench::Quantile(absolute, 1.0));
}

// From Back to the byte the card sends showing on the output.
double UntilLogged(ctltest::Process& P, support::PtyCard& Card, Clock::time_point Back,
                   std::size_t Logged) {
    if (!P.ReadUntil([&](const std::string&) { return Card.SlaveHeldOpen(); }, 20000)) {
        std::fprintf(stderr, "not reopened: %s\n", P.Err().c_str());
        std::exit(1);
    }
    Card.Write("x");
    if (!P.ReadUntil([&](const std::string& O) { return O.size() == Logged; }, 20000)) {
        std::fprintf(stderr, "nothing logged: %s\n", P.Err().c_str());
        std::exit(1);
    }
    return Ms(Clock::now() - Back);
}

// Until the program has told of the Lost-th loss of its port.
void UntilLost(ctltest::Process& P, std::size_t Lost) {
    P.ReadUntil([&](const std::string&) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = P.Err().find(" lost", at)) != std::string::npos; ++at)
            ++n;
        return n == Lost;
    });
}

void PrintTimes(const char* What, const std::vector<double>& Times) {
    std::printf("%s, %zu rounds: median %.1f ms, slowest %.1f ms\n", What, Times.size(),
                bench::Quantile(Times, 0.5), bench::Quantile(Times, 1.0));
}

void LocalReconnect(int Rounds) {
    support::TempPrefix prefix;
    auto card = std::make_unique<support::PtyCard>(prefix);
    ctltest::Process p(kCtl, {"listen", "--reconnect"});
    std::vector<double> times;
    UntilLogged(p, *card, Clock::now(), 1);
    for (int i = 0; i < Rounds; ++i) {
        card->CloseMaster();
        UntilLost(p, i + 1);
        std::filesystem::remove(card->Link());
        card.reset();
        card = std::make_unique<support::PtyCard>(prefix);
        times.push_back(UntilLogged(p, *card, Clock::now(), i + 2));
    }
    p.Signal(SIGTERM);
    p.Wait();
    PrintTimes("listen --reconnect, a device back under its name", times);
}

void ServerReconnect(int Rounds) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com9");
    support::Ser2net server(card.SlavePath(), support::Ser2net::Kind::Rfc2217);
    ctltest::Process p(kCtl, {"--port", server.Url(), "listen", "--reconnect"});
    std::vector<double> times;
    UntilLogged(p, card, Clock::now(), 1);
    for (int i = 0; i < Rounds; ++i) {
        server.Kill();
        UntilLost(p, i + 1);
        server.Start();
        times.push_back(UntilLogged(p, card, Clock::now(), i + 2));
    }
    p.Signal(SIGTERM);
    p.Wait();
    PrintTimes("listen --reconnect, a ser2net server started again", times);
}

} // namespace

int main(int argc, char** argv) {
    const int pulses = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    Pulses(pulses);
    LocalReconnect(rounds);
    ServerReconnect(rounds);
    return 0;
}
