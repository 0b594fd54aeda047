// tolvanectl serve with many cards at once: 16 cards on ptys in one service, a client per
// card sending its commands (HTTP PUT on labgrid's rest path, relay over) one after another,
// all clients at the same time, so the requests of the cards interleave at the service. Every
// frame is read on its card's master. Prints whether every command reached its card whole and
// in order (none lost, each card's last frame the mask its commands make), the time from a
// request to its answer (min, median, p99, max) and the service's memory idle and after.
//
//   serve_cards_bench [CARDS] [COMMANDS]      (16 and 100 by default)
//
// Run it from a Release build.
#include <signal.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/procstatus.h"
#include "bench/stats.h"
#include "support/process.h"
#include "support/pty.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRelays = 4;
constexpr int kFrameTimeoutMs = 5000;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

} // namespace

int main(int argc, char** argv) {
    const int cards = argc > 1 ? std::atoi(argv[1]) : 16;
    const int commands = argc > 2 ? std::atoi(argv[2]) : 100;
    if (cards < 1 || cards > 64 || commands < 1) {
        std::fprintf(stderr, "usage: serve_cards_bench [CARDS 1..64] [COMMANDS]\n");
        return 2;
    }
    support::TempPrefix prefix;
    std::vector<std::unique_ptr<support::PtyCard>> ptys;
    std::string config;
    for (int c = 0; c < cards; ++c) {
        const std::string com = "com" + std::to_string(10 + c);
        ptys.push_back(std::make_unique<support::PtyCard>(prefix, com));
        config += "[[card]]\nname = \"card" + std::to_string(c) + "\"\nport = \"" + com +
                  "\"\nstart_mask = 0\n\n";
    }
    const std::string configPath = (prefix.Root() / "serve.toml").string();
    std::ofstream(configPath) << config;

    ctltest::Process serve(TOLVANECTL, {"serve", "--config", configPath, "--http", "127.0.0.1:0",
                                        "--no-socket"});
    int port = 0;
    int opened = 0;
    serve.ReadUntil([&](const std::string&) {
        const std::string& err = serve.Err();
        const auto at = err.find("listening on 127.0.0.1:");
        if (at != std::string::npos && !port)
            port = std::atoi(err.c_str() + at + std::string_view("listening on 127.0.0.1:").size());
        opened = 0;
        for (std::size_t i = 0; (i = err.find(" open\n", i)) != std::string::npos; ++i)
            ++opened;
        return port && opened == cards;
    });
    if (!port || opened != cards) {
        std::fprintf(stderr, "the service did not start:\n%s", serve.Err().c_str());
        return 1;
    }
    // Each card's start mask.
    for (auto& p : ptys)
        if (p->ReadExactly(2) != std::string("C\0", 2)) {
            std::fprintf(stderr, "a start mask did not arrive\n");
            return 1;
        }
    const long idleRss = bench::StatusKiB(serve.Pid(), "VmRSS");

    // The frames each card gets, read as they come.
    std::vector<std::string> got(static_cast<std::size_t>(cards));
    std::vector<std::thread> readers;
    for (int c = 0; c < cards; ++c)
        readers.emplace_back([&, c] {
            got[static_cast<std::size_t>(c)] =
                ptys[static_cast<std::size_t>(c)]->ReadExactly(static_cast<std::size_t>(2 * commands),
                                                                kFrameTimeoutMs);
        });

    // The service logs each command: its standard error is read meanwhile, so that a full
    // pipe never holds it up.
    std::atomic<bool> ran{false};
    std::thread logReader([&] {
        serve.ReadUntil([&](const std::string&) { return ran.load(); }, 24 * 3600 * 1000);
    });

    std::vector<std::vector<double>> times(static_cast<std::size_t>(cards));
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < cards; ++c)
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // The request goes out whole at once (no Nagle wait for the body).
            client.set_tcp_nodelay(true);
            for (int i = 0; i < commands; ++i) {
                // Relay (i mod 4) + 1 on on even rounds of four, off on odd ones.
                const int relay = i % kRelays + 1;
                const bool on = (i / kRelays) % 2 == 0;
                const std::string path =
                    "/card/card" + std::to_string(c) + "/relay/" + std::to_string(relay) + "/value";
                const auto t0 = Clock::now();
                const auto r = client.Put(path, on ? "1" : "0", "text/plain");
                times[static_cast<std::size_t>(c)].push_back(Ms(Clock::now() - t0));
                if (!r || r->status != 200)
                    ++failures;
            }
        });
    for (auto& t : clients)
        t.join();
    const double totalMs = Ms(Clock::now() - start);
    for (auto& t : readers)
        t.join();
    ran = true;
    logReader.join();
    const long afterRss = bench::StatusKiB(serve.Pid(), "VmRSS");
    const long peakRss = bench::StatusKiB(serve.Pid(), "VmHWM");

    // What each card should have got: its commands' masks, in order.
    int wrongCards = 0;
    for (int c = 0; c < cards; ++c) {
        std::string expected;
        std::uint8_t mask = 0;
        for (int i = 0; i < commands; ++i) {
            const int relay = i % kRelays + 1;
            const bool on = (i / kRelays) % 2 == 0;
            mask = on ? mask | (1u << (relay - 1)) : mask & ~(1u << (relay - 1));
            expected += 'C';
            expected += static_cast<char>(mask);
        }
        if (got[static_cast<std::size_t>(c)] != expected)
            ++wrongCards;
    }
    std::vector<double> all;
    for (const auto& t : times)
        all.insert(all.end(), t.begin(), t.end());

    std::printf("tolvanectl serve, %d cards on ptys, %d commands each from a client per card at "
                "once (HTTP PUT, keep-alive)\n",
                cards, commands);
    std::printf("  commands answered with an error: %d of %d\n", failures.load(), cards * commands);
    std::printf("  cards whose frames were not exactly their commands' in order: %d of %d\n",
                wrongCards, cards);
    std::printf("  request to answer, ms: min %.3f  median %.3f  p99 %.3f  max %.3f\n",
                *std::min_element(all.begin(), all.end()), bench::Median(all),
                bench::Quantile(all, 0.99), *std::max_element(all.begin(), all.end()));
    std::printf("  the whole run: %.1f ms, %.0f commands/s\n", totalMs,
                cards * commands / (totalMs / 1000));
    std::printf("  service memory (VmRSS), KiB: idle %ld, after %ld, peak %ld\n", idleRss,
                afterRss, peakRss);
    serve.Signal(SIGTERM);
    serve.Wait();
    return failures == 0 && wrongCards == 0 ? 0 : 1;
}
