// Receive throughput and memory through the program's real receive path: a pty fed as fast as
// it takes bytes, the port object's event thread, the main-thread hand-off, ComPortxRxChar and
// the receive log of the real window (offscreen).
//
//   receive_bench [ROUNDS]     every case, each run in a child process, for ROUNDS rounds (5);
//                              within a round each size runs every kind in turn, so the
//                              program and the plain readers share the machine's load. A
//                              table of medians and ranges, and the program's share of the
//                              faster plain reader of the same round.
//   receive_bench KIND MB      one run: KIND is lines (80 columns: 78 + CR LF) or noeol (the
//                              same characters without any line end); prints "seconds
//                              peak_kib baseline_kib cpu_seconds late99_ms"
//   receive_bench raw MB       a plain blocking reader of the same feed
//   receive_bench batch MB     a reader that waits, then takes whole batches (all there is)
//   receive_bench picocom MB   a peer serial terminal (Debian's picocom) reading the same
//                              feed and writing it to a terminal of its own
// RECEIVE_BENCH_BEFORE=PATH adds PATH's lines and noeol runs (another build of this
// benchmark) to every round, for a comparison in the same run.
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
#include <cstring>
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

constexpr std::size_t kLine = 80;

// Whole 80-column lines, as many as fit in 64 KiB.
std::string Pattern(bool LineEnds) {
    std::string line;
    for (int i = 0; i < 78; ++i)
        line += static_cast<char>('!' + (i * 7) % 90);
    line[20] = ' ';
    line[45] = ' ';
    line += LineEnds ? "\r\n" : "xy";
    std::string block;
    while (block.size() + kLine <= 64 * 1024)
        block += line;
    return block;
}

// The feed of about Mb MB: whole lines.
std::size_t FeedBytes(std::size_t Mb) {
    return Mb * MB / kLine * kLine;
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
// A partial write goes on where it stopped, so the line stays whole.
void Feed(int Fd, const std::string& Block, std::size_t Total, double* Cpu) {
    std::size_t sent = 0, at = 0;
    while (sent < Total) {
        const std::size_t n = std::min(Block.size() - at, Total - sent);
        const ssize_t w = write(Fd, Block.data() + at, n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::perror("write");
            std::exit(1);
        }
        sent += static_cast<std::size_t>(w);
        at = (at + static_cast<std::size_t>(w)) % Block.size();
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
    // How late a 5 ms timer fires while the flood comes: how responsive the window stays.
    std::vector<double> lateness;
    auto lastTick = std::chrono::steady_clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        lateness.push_back(std::chrono::duration<double, std::milli>(now - lastTick).count() - 5.0);
        lastTick = now;
    });
    tick.start(5);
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
    tick.stop();
    double late99 = 0;
    if (!lateness.empty()) {
        std::sort(lateness.begin(), lateness.end());
        late99 = lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)];
    }
    std::printf("%.4f %ld %ld %.4f %.2f\n", seconds, PeakKiB(), baseline, cpu, late99);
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
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0) {
            std::fprintf(stderr, "the reader stopped at %zu of %zu bytes: %s\n", got, Bytes,
                         r < 0 ? std::strerror(errno) : "end of input");
            std::_Exit(1);
        }
        got += static_cast<std::size_t>(r);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    feeder.join();
    std::printf("%.4f %ld 0 0 0\n", seconds, PeakKiB());
    return 0;
}

// Waits for input, then takes all there is before waiting again.
int RunBatch(std::size_t Bytes) {
    int master = -1, slave = -1;
    if (!RawPty(master, slave))
        return 1;
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    const std::string block = Pattern(true);
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder(Feed, master, std::cref(block), Bytes, nullptr);
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (got < Bytes) {
        // Short waits: a wake-up the pty misses costs a moment, not the run.
        pollfd p{slave, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0 && std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the batch reader stopped at %zu of %zu bytes\n", got, Bytes);
            std::_Exit(1);
        }
        const std::size_t before = got;
        for (;;) {
            const ssize_t r = read(slave, buffer.data(), buffer.size());
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        if (got != before)
            lastProgress = std::chrono::steady_clock::now();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    feeder.join();
    std::printf("%.4f %ld 0 0 0\n", seconds, PeakKiB());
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
    std::printf("%.4f %ld 0 0 0\n", seconds, PeakKiB());
    return 0;
}

struct Result {
    double seconds = 0;
    long peakKiB = 0;
    long baseKiB = 0;
    double cpu = 0;
    double late99 = 0;
};

Result Run(const std::string& Binary, const std::string& Kind, int Mb) {
    const std::string command = Binary + " " + Kind + " " + std::to_string(Mb);
    FILE* out = popen(command.c_str(), "r");
    Result r;
    char line[256] = {};
    if (!out || !std::fgets(line, sizeof line, out)) {
        std::fprintf(stderr, "run failed: %s\n", command.c_str());
        std::exit(1);
    }
    pclose(out);
    // An older build prints no lateness.
    if (std::sscanf(line, "%lf %ld %ld %lf %lf", &r.seconds, &r.peakKiB, &r.baseKiB, &r.cpu,
                    &r.late99) < 4) {
        std::fprintf(stderr, "run failed: %s\n", command.c_str());
        std::exit(1);
    }
    return r;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

// The median (the upper one of an even count) and the range of Values.
Spread SpreadOf(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return {Values[Values.size() / 2], Values.front(), Values.back()};
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    if (argc == 3) {
        const std::string kind = argv[1];
        const std::size_t bytes = FeedBytes(std::stoul(argv[2]));
        if (kind == "raw")
            return RunRaw(bytes);
        if (kind == "batch")
            return RunBatch(bytes);
        if (kind == "picocom")
            return RunPicocom(bytes);
        return RunProgram(kind == "lines", bytes);
    }
    const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool picocom = std::system("command -v picocom >/dev/null 2>&1") == 0;
    const char* before = std::getenv("RECEIVE_BENCH_BEFORE");
    // Kind name -> the binary and the kind it runs.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> kinds = {
        {"raw", {argv[0], "raw"}},
        {"batch", {argv[0], "batch"}},
        {"lines", {argv[0], "lines"}},
        {"noeol", {argv[0], "noeol"}},
    };
    if (before) {
        kinds.push_back({"b-lines", {before, "lines"}});
        kinds.push_back({"b-noeol", {before, "noeol"}});
    }
    if (picocom)
        kinds.push_back({"picocom", {argv[0], "picocom"}});
    const int sizes[] = {1, 10, 100};
    std::map<std::string, std::map<int, std::vector<Result>>> runs;
    for (int round = 0; round < rounds; ++round)
        for (int mb : sizes)
            for (const auto& [name, how] : kinds)
                runs[name][mb].push_back(Run(how.first, how.second, mb));

    std::printf("%d rounds; medians [low..high]\n", rounds);
    std::printf("%-8s %4s %24s %10s %12s %14s\n", "feed", "MB", "MB/s", "cpu s", "peak B/byte",
                "late99 ms");
    for (const auto& [name, how] : kinds)
        for (int mb : sizes) {
            std::vector<double> rate, cpu, perByte, late;
            for (const Result& r : runs[name][mb]) {
                rate.push_back(double(FeedBytes(mb)) / MB / r.seconds);
                cpu.push_back(r.cpu);
                perByte.push_back(r.baseKiB > 0 ? double(r.peakKiB - r.baseKiB) * 1024.0 /
                                                      double(FeedBytes(mb))
                                                : 0.0);
                late.push_back(r.late99);
            }
            const Spread s = SpreadOf(rate);
            std::printf("%-8s %4d %8.1f [%5.1f..%5.1f] %10.3f %12.2f %14.2f\n", name.c_str(), mb,
                        s.median, s.low, s.high, SpreadOf(cpu).median, SpreadOf(perByte).median,
                        SpreadOf(late).median);
        }
    // The program's rate over the faster plain reader of the same round and size.
    std::printf("\nshare of the reference (the faster of raw and batch in the same round); "
                "target >= 0.8 at 10 and 100 MB\n");
    bool met = true;
    for (const auto& [name, how] : kinds) {
        if (how.second != "lines" && how.second != "noeol")
            continue;
        for (int mb : sizes) {
            std::vector<double> share;
            for (int r = 0; r < rounds; ++r) {
                const double reference = std::min(runs["raw"][mb][static_cast<std::size_t>(r)].seconds,
                                                  runs["batch"][mb][static_cast<std::size_t>(r)].seconds);
                share.push_back(reference / runs[name][mb][static_cast<std::size_t>(r)].seconds);
            }
            const Spread s = SpreadOf(share);
            std::printf("%-8s %4d %5.2f [%4.2f..%4.2f]\n", name.c_str(), mb, s.median, s.low,
                        s.high);
            if (mb >= 10 && name[0] != 'b' && s.median < 0.8)
                met = false;
        }
    }
    std::printf("target %s\n", met ? "met" : "missed");
    return 0;
}
