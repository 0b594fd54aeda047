// Receive throughput and memory through the program's real receive path: a pty fed as fast as
// it takes bytes, the port object's event thread, the main-thread hand-off, ComPortxRxChar and
// the receive log of the real window (offscreen).
//
//   receive_bench [ROUNDS]     every case, each run in a child process, sizes taken in turn
//                              for ROUNDS rounds (7), and a table of the medians
//   receive_bench KIND MB      one run: KIND is lines (80 columns + CR LF) or noeol (the same
//                              characters without any line end); prints "seconds peak_kib
//                              baseline_kib cpu_seconds"
//   receive_bench raw MB       the pty's own limit: the same feed read by a plain reader
//   receive_bench picocom MB   a peer serial terminal (Debian's picocom) reading the same
//                              feed and writing it to a terminal of its own
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "bench/procstatus.h"
#include "bench/program.h"

namespace {

constexpr std::size_t MB = 1024 * 1024;

long PeakKiB() {
    return bench::StatusKiB("VmHWM");
}

// A pty pair with the slave in raw mode, as the card's line is.
bool RawPty(int& Master, int& Slave) {
    if (openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
        return false;
    termios t{};
    tcgetattr(Slave, &t);
    cfmakeraw(&t);
    return tcsetattr(Slave, TCSANOW, &t) == 0;
}

std::string Pattern(bool LineEnds) {
    std::string line;
    for (int i = 0; i < 78; ++i)
        line += static_cast<char>('!' + (i * 7) % 90);
    line[20] = ' ';
    line[45] = ' ';
    line += LineEnds ? "\r\n" : "xy";
    std::string block;
    while (block.size() < 64 * 1024)
        block += line;
    return block;
}

// CPU time of every thread of this process so far, those that ended included.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& T) {
        return double(T.tv_sec) + double(T.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Writes Total bytes of Block to Fd as fast as the pty takes them; Cpu gets the feeding
// thread's own CPU time, which is not the program's.
void Feed(int Fd, const std::string& Block, std::size_t Total, double* Cpu) {
    std::size_t sent = 0;
    while (sent < Total) {
        const std::size_t n = std::min(Block.size(), Total - sent);
        const ssize_t w = write(Fd, Block.data(), n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::perror("write");
            std::exit(1);
        }
        sent += static_cast<std::size_t>(w);
    }
    if (Cpu)
        *Cpu = ThreadCpuSeconds();
}

int RunProgram(bool LineEnds, std::size_t Bytes) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::Program program;
    if (!program.Started())
        return 1;
    const long baseline = bench::StatusKiB("VmRSS");
    const std::string block = Pattern(LineEnds);
    // The loop waits as the program's own loop does; the timer only looks for a stall.
    QTimer watchdog;
    watchdog.start(1000);
    std::size_t seen = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    double feederCpu = 0;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder(Feed, program.Card().Master(), std::cref(block), Bytes, &feederCpu);
    // The log holds one character per byte of this ASCII feed.
    while (FormTolvane->Memo->Length() < Bytes) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto now = std::chrono::steady_clock::now();
        if (const std::size_t length = FormTolvane->Memo->Length(); length != seen) {
            seen = length;
            lastProgress = now;
        } else if (now - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the log stopped at %zu of %zu bytes\n", seen, Bytes);
            std::_Exit(1);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    feeder.join();
    const double cpu = ProcessCpuSeconds() - cpuBefore - feederCpu;
    std::printf("%.4f %ld %ld %.4f\n", seconds, PeakKiB(), baseline, cpu);
    return 0;
}

int RunRaw(std::size_t Bytes) {
    int master = -1, slave = -1;
    if (!RawPty(master, slave))
        return 1;
    const std::string block = Pattern(true);
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder(Feed, master, std::cref(block), Bytes, nullptr);
    std::vector<char> buffer(64 * 1024);
    std::size_t got = 0;
    while (got < Bytes) {
        const ssize_t r = read(slave, buffer.data(), buffer.size());
        if (r <= 0)
            return 1;
        got += static_cast<std::size_t>(r);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    feeder.join();
    std::printf("%.4f %ld 0 0\n", seconds, PeakKiB());
    return 0;
}

// picocom on the pty, its own terminal a raw pty read here: the time until every byte came
// through it.
int RunPicocom(std::size_t Bytes) {
    int master = -1, slave = -1;
    if (!RawPty(master, slave))
        return 1;
    const std::string device = ttyname(slave);
    int terminal = -1;
    termios raw{};
    tcgetattr(slave, &raw);
    const pid_t child = forkpty(&terminal, nullptr, &raw, nullptr);
    if (child < 0)
        return 1;
    if (child == 0) {
        execlp("picocom", "picocom", "-q", "--noreset", "--nolock", device.c_str(), nullptr);
        _exit(127);
    }
    // Give picocom a second to open the port, draining what it prints meanwhile.
    std::vector<char> buffer(64 * 1024);
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < ready) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(terminal, buffer.data(), buffer.size()) <= 0)
            return 1;
    }
    const std::string block = Pattern(true);
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder(Feed, master, std::cref(block), Bytes, nullptr);
    std::size_t got = 0;
    while (got < Bytes) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t r = read(terminal, buffer.data(), buffer.size());
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    feeder.join();
    if (got < Bytes)
        return 1;
    std::printf("%.4f %ld 0 0\n", seconds, PeakKiB());
    return 0;
}

struct Result {
    double seconds = 0;
    long peakKiB = 0;
    long baseKiB = 0;
    double cpu = 0;
};

Result Run(const char* Self, const std::string& Kind, int Mb) {
    const std::string command = std::string(Self) + " " + Kind + " " + std::to_string(Mb);
    FILE* out = popen(command.c_str(), "r");
    Result r;
    if (!out ||
        std::fscanf(out, "%lf %ld %ld %lf", &r.seconds, &r.peakKiB, &r.baseKiB, &r.cpu) != 4) {
        std::fprintf(stderr, "run failed: %s\n", command.c_str());
        std::exit(1);
    }
    pclose(out);
    return r;
}

// Field by field, the median of the runs (the upper one of an even count).
Result Median(std::vector<Result> Runs) {
    const auto median = [&](auto Field) {
        std::sort(Runs.begin(), Runs.end(),
                  [&](const Result& A, const Result& B) { return A.*Field < B.*Field; });
        return Runs[Runs.size() / 2].*Field;
    };
    return {median(&Result::seconds), median(&Result::peakKiB), median(&Result::baseKiB),
            median(&Result::cpu)};
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    if (argc == 3) {
        const std::string kind = argv[1];
        const std::size_t bytes = std::stoul(argv[2]) * MB;
        if (kind == "raw")
            return RunRaw(bytes);
        if (kind == "picocom")
            return RunPicocom(bytes);
        return RunProgram(kind == "lines", bytes);
    }
    const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const bool picocom = std::system("command -v picocom >/dev/null 2>&1") == 0;
    std::vector<std::string> kinds = {"raw", "lines", "noeol"};
    if (picocom)
        kinds.insert(kinds.begin() + 1, "picocom");
    const int sizes[] = {1, 10, 50};
    // The sizes of a feed are run in turn, round after round, so that a change in the
    // machine's load falls on all of them alike.
    std::map<std::string, std::map<int, std::vector<Result>>> runs;
    for (const std::string& kind : kinds)
        for (int round = 0; round < rounds; ++round)
            for (int mb : sizes)
                runs[kind][mb].push_back(Run(argv[0], kind, mb));

    std::printf("median of %d runs each\n", rounds);
    std::printf("%-8s %6s %9s %9s %9s %14s\n", "feed", "MB", "seconds", "MB/s", "cpu s",
                "peak B/byte");
    std::map<std::string, std::map<int, Result>> all;
    for (const std::string& kind : kinds)
        for (int mb : sizes) {
            const Result r = Median(runs[kind][mb]);
            all[kind][mb] = r;
            const double perByte =
                r.baseKiB > 0 ? double(r.peakKiB - r.baseKiB) * 1024.0 / (double(mb) * MB) : 0.0;
            std::printf("%-8s %6d %9.3f %9.1f %9.3f %14.2f\n", kind.c_str(), mb, r.seconds,
                        mb / r.seconds, r.cpu, perByte);
        }
    const auto& lines = all["lines"];
    const auto& noeol = all["noeol"];
    std::printf("\n50 MB / 1 MB time: lines %.1fx, no line ends %.1fx (target <= 55x)\n",
                lines.at(50).seconds / lines.at(1).seconds,
                noeol.at(50).seconds / noeol.at(1).seconds);
    std::printf("50 MB / 1 MB program CPU time: lines %.1fx, no line ends %.1fx\n",
                lines.at(50).cpu / lines.at(1).cpu, noeol.at(50).cpu / noeol.at(1).cpu);
    std::printf("no line ends / lines at 50 MB: %.2fx (target <= 1.2x)\n",
                noeol.at(50).seconds / lines.at(50).seconds);
    return 0;
}
