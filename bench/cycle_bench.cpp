// tolvanectl cycle and confirmation on the rig.
//
//   cycle_bench [CYCLES] [FRAMES]    (100 and 50 by default; run it from a Release build)
//
// Cycle: `tolvanectl --assume 1 -w 0 cycle 1 --off 1ms --console COM5 --expect READY` with
// the card and the console each on a pty; the console answers at once: the moment the card
// (the pty's master) has read the relay's return frame, "READY" and a line end are written
// to the console. Timed from the relay's return, and from the line's arrival, to the
// process's exit (waitpid), CYCLES times; median and 99th percentile (the target is a p99
// within 20 ms of the line's arrival).
// Confirmation: `tolvanectl -w 0 mask 3` and `mask 0` in turn on a card behind pyserial's
// RFC 2217 server whose spare contacts follow the relays (CTS, DSR), with and without
// `--confirm 1=CTS,2=DSR`, alternating, FRAMES times each: the exit times' medians and their
// difference, the time a frame's confirmation adds. The same on a pty (no modem lines: a frame of 0 agrees at
// once), the cost of reading the inputs alone.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cardread.h"
#include "bench/stats.h"
#include "support/process.h"
#include "support/pty.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kCtl = TOLVANECTL;
const std::string kServer = RFC2217_CARD_SCRIPT;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

void Cycles(int Count) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix), console(prefix, "com5");
    std::vector<double> fromReturn, fromLine;
    for (int i = 0; i < Count; ++i) {
        ctltest::Process p(kCtl, {"--assume", "1", "-w", "0", "cycle", "1", "--off", "1ms",
                                  "--console", "COM5", "--expect", "READY", "--timeout", "10s"});
        std::string got;
        bench::ReadBytes(card, 2, got);
        const auto back = bench::ReadBytes(card, 4, got);
        console.Write("READY\r\n");
        const auto line = Clock::now();
        const int status = p.Wait();
        const auto exited = Clock::now();
        if (status != 0 || got != std::string("C\x00"
                                               "C\x01",
                                               4)) {
            std::fprintf(stderr, "cycle %d failed (%d): %s\n", i, status, p.Err().c_str());
            std::exit(1);
        }
        console.ReadAvailable();
        fromReturn.push_back(Ms(exited - back));
        fromLine.push_back(Ms(exited - line));
    }
    std::printf("cycle with a console that answers at once, %d cycles:\n", Count);
    std::printf("  relay's return to exit: median %.2f ms, p99 %.2f ms\n",
                bench::Quantile(fromReturn, 0.5), bench::Quantile(fromReturn, 0.99));
    std::printf("  line's arrival to exit: median %.2f ms, p99 %.2f ms (target p99 <= 20 ms)\n",
                bench::Quantile(fromLine, 0.5), bench::Quantile(fromLine, 0.99));
}

// Exit times of `mask` with and without confirmation, alternating; the mask alternates too
// between Masks' two (every run changes the relays where they differ).
void Confirmation(const std::string& What, const std::vector<std::string>& Base,
                  const std::string& Map, const char* const (&Masks)[2], int Count) {
    std::vector<double> plain, confirmed;
    for (int i = 0; i < 2 * Count; ++i) {
        const bool confirm = (i / 2) % 2 == 1;
        std::vector<std::string> args = Base;
        args.insert(args.begin(), {"--confirm", confirm ? Map : std::string("none")});
        args.insert(args.end(), {"mask", Masks[i % 2]});
        const auto start = Clock::now();
        const ctltest::Result r = ctltest::RunToEnd(kCtl, args);
        const auto took = Ms(Clock::now() - start);
        if (r.Status != 0) {
            std::fprintf(stderr, "%s failed (%d): %s\n", What.c_str(), r.Status, r.Err.c_str());
            std::exit(1);
        }
        (confirm ? confirmed : plain).push_back(took);
    }
    const double a = bench::Quantile(plain, 0.5), b = bench::Quantile(confirmed, 0.5);
    std::printf("  %s: median %.2f ms without, %.2f ms with confirmation: %+.2f ms a frame\n",
                What.c_str(), a, b, b - a);
}

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 50;
    Cycles(cycles);
    std::printf("confirmation, %d frames each way, exec to exit:\n", frames);
    {
        support::TempPrefix prefix;
        support::PtyCard card(prefix);
        Confirmation("pty, mask 0 (no modem lines: the inputs agree at once)", {"-w", "0"},
                     "1=CTS,2=DSR", {"0", "0"}, frames);
    }
    {
        support::TempPrefix prefix;
        ctltest::Process server("/usr/bin/python3", {kServer});
        server.ReadUntil([](const std::string& Out) { return Out.find('\n') != std::string::npos; });
        const std::string url =
            "rfc2217://127.0.0.1:" + server.Out().substr(0, server.Out().find('\n'));
        Confirmation("rfc2217, masks 3 and 0 in turn (the inputs follow each frame)",
                     {"-w", "0", "-p", url}, "1=CTS,2=DSR", {"3", "0"}, frames);
    }
    return 0;
}
