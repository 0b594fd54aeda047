// tolvanectl from exec to its frame on the line and to its exit, beside the shell doing the
// same with stty and printf, on a fresh pty card, alternately in the same run; then the same
// command through ser2net (rfc2217:// on loopback) with the processor time it took, and the
// time until it reports a port another client holds (kErrorAccessDenied).
//
//   ctl_bench [RUNS]    (50 by default; run it from a Release build)
//
// Each run starts `tolvanectl relay 2 --wait 0`, or `sh -c "stty -F DEV 9600 raw -echo;
// printf 'C\002' > DEV"`, reads the pty's master until both bytes of the frame came, then
// waits for the process to end. Prints the median and the slowest of each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "support/pty.h"
#include "support/ser2net.h"

extern char** environ;

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;

struct Times {
    std::vector<double> Frame, Exit; // ms from exec
    std::vector<double> Cpu;         // ms of processor time, user and system
};

double Ms(const timeval& T) {
    return T.tv_sec * 1000.0 + T.tv_usec / 1000.0;
}

// Starts Argv with its output to /dev/null; -1 when it would not start.
pid_t Start(const std::vector<std::string>& Argv) {
    std::vector<std::string> args = Argv;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// Runs Argv once against a port another client holds; false unless it fails with 1.
bool RunHeld(const std::vector<std::string>& Argv, std::vector<double>& Exit) {
    const auto start = Clock::now();
    const pid_t pid = Start(Argv);
    if (pid < 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    Exit.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Runs Argv once; false when the frame did not come or the process failed.
bool RunOnce(support::PtyCard& Card, const std::vector<std::string>& Argv, Times& T) {
    const auto start = Clock::now();
    const pid_t pid = Start(Argv);
    if (pid < 0)
        return false;
    // The master is read without waiting: once the program has closed the port it reports a
    // hang-up, and poll would return at once anyway.
    std::string got;
    const auto giveUp = start + std::chrono::seconds(10);
    while (got.size() < 2 && Clock::now() < giveUp)
        got += Card.ReadAvailable();
    const auto frame = Clock::now();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = Clock::now();
    if (got != std::string("C\x02", 2) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: got %zu bytes, status %d\n", Argv[0].c_str(), got.size(), status);
        return false;
    }
    T.Frame.push_back(std::chrono::duration<double, std::milli>(frame - start).count());
    T.Exit.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    T.Cpu.push_back(Ms(usage.ru_utime) + Ms(usage.ru_stime));
    return true;
}

double Max(const std::vector<double>& V) {
    return *std::max_element(V.begin(), V.end());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com3");
    const std::string ctl = TOLVANECTL;
    const std::vector<std::string> ctlArgs = {ctl, "relay", "2", "--wait", "0"};
    const std::vector<std::string> shellArgs = {
        "/bin/sh", "-c",
        "stty -F " + card.SlavePath() + " 9600 raw -echo && printf 'C\\002' > " + card.SlavePath()};
    Times ctlTimes, shellTimes;
    // One of each first, untimed: the files are in the page cache for both.
    Times warm;
    if (!RunOnce(card, ctlArgs, warm) || !RunOnce(card, shellArgs, warm))
        return 1;
    for (int i = 0; i < runs; ++i) {
        if (!RunOnce(card, ctlArgs, ctlTimes) || !RunOnce(card, shellArgs, shellTimes))
            return 1;
    }
    std::printf("%d runs each, ms from exec        median   slowest\n", runs);
    std::printf("tolvanectl relay 2 --wait 0  frame  %7.2f  %8.2f\n", Median(ctlTimes.Frame),
                Max(ctlTimes.Frame));
    std::printf("                             exit   %7.2f  %8.2f\n", Median(ctlTimes.Exit),
                Max(ctlTimes.Exit));
    std::printf("stty + printf (shell)        frame  %7.2f  %8.2f\n", Median(shellTimes.Frame),
                Max(shellTimes.Frame));
    std::printf("                             exit   %7.2f  %8.2f\n", Median(shellTimes.Exit),
                Max(shellTimes.Exit));
    std::printf("tolvanectl / shell           frame  %7.2f\n",
                Median(ctlTimes.Frame) / Median(shellTimes.Frame));
    std::printf("                             exit   %7.2f\n",
                Median(ctlTimes.Exit) / Median(shellTimes.Exit));
    std::printf("tolvanectl processor time    pty    %7.2f  %8.2f\n", Median(ctlTimes.Cpu),
                Max(ctlTimes.Cpu));

    // Through ser2net: the open negotiates and answers the settings; the drain waits until
    // the server's side has acknowledged the frame.
    support::Ser2net server(card.SlavePath(), support::Ser2net::Kind::Rfc2217);
    const std::vector<std::string> netArgs = {ctl, "--port", server.Url(), "relay",
                                              "2", "--wait", "0"};
    Times netTimes;
    if (!RunOnce(card, netArgs, warm))
        return 1;
    for (int i = 0; i < runs; ++i)
        if (!RunOnce(card, netArgs, netTimes))
            return 1;
    std::printf("over rfc2217:// (ser2net)    frame  %7.2f  %8.2f\n", Median(netTimes.Frame),
                Max(netTimes.Frame));
    std::printf("                             exit   %7.2f  %8.2f\n", Median(netTimes.Exit),
                Max(netTimes.Exit));
    std::printf("           processor time           %7.2f  %8.2f\n", Median(netTimes.Cpu),
                Max(netTimes.Cpu));

    // Another client holds the port: ser2net says so, and the open gives up after its retries.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.Port());
    if (::connect(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 1;
    const auto held = Clock::now() + std::chrono::seconds(10);
    while (!card.SlaveHeldOpen() && Clock::now() < held)
        ;
    std::vector<double> heldTimes;
    const int heldRuns = std::max(1, runs / 10);
    for (int i = 0; i < heldRuns; ++i)
        if (!RunHeld(netArgs, heldTimes))
            return 1;
    ::close(holder);
    std::printf("port held by another client  error  %7.2f  %8.2f  (%d runs)\n", Median(heldTimes),
                Max(heldTimes), heldRuns);
    return 0;
}
