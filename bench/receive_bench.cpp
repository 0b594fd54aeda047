// Receive throughput and memory, every reader fed by the same writer on a pty of its own.
//
// The writer is one function in two modes, and every round runs both:
//   blocking   write() on a blocking master, as a program that feeds a line does: it sleeps
//              while the pty is full, so the reader's wake-ups set its pace;
//   spinning   write() on a non-blocking master, retried at once on EAGAIN: it never
//              sleeps, so what the reader gets is the pty's own limit.
// The readers:
//   raw        a blocking read() of 64 KiB at a time (in this process);
//   batch      a reader that waits, then takes 1 MiB at a time until nothing is left;
//   harness    the window's form offscreen in this process, its event loop waiting as the
//              program's does (the time until the log holds every byte);
//   window     the real tolvane binary on a virtual display, timed until its receive log,
//              as the accessibility bus reports it (the character count; logcount.py), holds
//              the last byte;
//   ctl        tolvanectl listen > FILE, timed until the file holds the last byte;
//   picocom    Debian's picocom, when installed, into a terminal of its own.
// Each run is a child process. Every reader's output is held against the feed: byte for byte
// (raw, batch, harness, ctl), the count and the last 160 characters (window).
//
//   receive_bench [ROUNDS [MB]]       (9 rounds of 100 MB) every writer and reader in turn
//                                      within each round; medians, ranges, shares, targets
//   receive_bench run WRITER KIND MB   one run: "seconds peak_kib baseline_kib cpu_s late99_ms
//                                      exact"
// Without a display it starts again on one of its own (Xvfb) with a session bus and the
// accessibility bus.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "bench/procstatus.h"
#include "bench/program.h"

extern char** environ;

namespace {

constexpr std::size_t MB = 1024 * 1024;
using Clock = std::chrono::steady_clock;

enum class Writer { Blocking, Spinning };

long PeakKiB() {
    return bench::StatusKiB("VmHWM");
}

// A field of /proc/PID/status in KiB.
long StatusKiBOf(pid_t Pid, const std::string& Key) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(Key + ":", 0) == 0)
            return std::atol(line.c_str() + Key.size() + 1);
    return 0;
}

// User and system time of every thread of Pid, in seconds.
double CpuSecondsOf(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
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

// Whole 80-column lines (78 characters and CR LF, or the same without line ends), as many as
// fit in 64 KiB: the feed repeats it.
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

// Holds what a reader got against the feed, piece by piece.
class FeedCheck {
public:
    explicit FeedCheck(const std::string& Block) : block_(Block) {}
    void Take(const char* Data, std::size_t N) {
        while (N > 0) {
            const std::size_t offset = at_ % block_.size();
            const std::size_t n = std::min(N, block_.size() - offset);
            exact_ = exact_ && std::memcmp(Data, block_.data() + offset, n) == 0;
            Data += n;
            N -= n;
            at_ += n;
        }
    }
    bool Exact(std::size_t Total) const { return exact_ && at_ == Total; }

private:
    const std::string& block_;
    std::size_t at_ = 0;
    bool exact_ = true;
};

// The last N bytes of a feed of Total bytes.
std::string FeedTail(const std::string& Block, std::size_t Total, std::size_t N) {
    std::string tail;
    for (std::size_t i = Total - std::min(N, Total); i < Total; ++i)
        tail += Block[i % Block.size()];
    return tail;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& T) {
        return double(T.tv_sec) + double(T.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The writer every reader gets: Total bytes of Block into the master Fd. A partial write goes
// on where it stopped, so the lines stay whole. Cpu gets the writing thread's own CPU time,
// which is not the reader's.
void Feed(int Fd, const std::string& Block, std::size_t Total, Writer W, double* Cpu) {
    const int flags = fcntl(Fd, F_GETFL);
    fcntl(Fd, F_SETFL, W == Writer::Spinning ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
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

struct Outcome {
    double seconds = 0;
    long peakKiB = 0;
    long baseKiB = 0;
    double cpu = 0;
    double late99 = 0;
    bool exact = false;
};

int Print(const Outcome& O) {
    std::printf("%.4f %ld %ld %.4f %.2f %d\n", O.seconds, O.peakKiB, O.baseKiB, O.cpu, O.late99,
                O.exact ? 1 : 0);
    return 0;
}

double Since(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// ---- the readers in this process --------------------------------------------------------

int RunHarness(Writer W, std::size_t Bytes) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::Program program;
    if (!program.Started())
        return 1;
    Outcome o;
    o.baseKiB = bench::StatusKiB("VmRSS");
    const std::string block = Pattern(true);
    QTimer watchdog; // the loop waits as the program's own does; this only looks for a stall
    watchdog.start(1000);
    // How late a 5 ms timer fires while the flood comes: how responsive the window stays.
    std::vector<double> lateness;
    auto lastTick = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        lateness.push_back(std::chrono::duration<double, std::milli>(now - lastTick).count() - 5.0);
        lastTick = now;
    });
    tick.start(5);
    std::size_t seen = 0;
    auto lastProgress = Clock::now();
    double feederCpu = 0;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::thread feeder(Feed, program.Card().Master(), std::cref(block), Bytes, W, &feederCpu);
    // The log holds one character per byte of this ASCII feed.
    while (FormTolvane->Memo->Length() < Bytes) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto now = Clock::now();
        if (const std::size_t length = FormTolvane->Memo->Length(); length != seen) {
            seen = length;
            lastProgress = now;
        } else if (now - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the log stopped at %zu of %zu bytes\n", seen, Bytes);
            std::_Exit(1);
        }
    }
    o.seconds = Since(start);
    feeder.join();
    o.cpu = ProcessCpuSeconds() - cpuBefore - feederCpu;
    tick.stop();
    if (!lateness.empty()) {
        std::sort(lateness.begin(), lateness.end());
        o.late99 = lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)];
    }
    o.peakKiB = PeakKiB();
    const std::string text = FormTolvane->Memo->Text();
    FeedCheck check(block);
    check.Take(text.data(), text.size());
    o.exact = check.Exact(Bytes);
    return Print(o);
}

// Reads the slave until Bytes came: Chunk at a time, blocking, or (Batch) waiting for input
// and then taking all there is.
int RunReader(Writer W, std::size_t Bytes, bool Batch) {
    int master = -1, slave = -1;
    if (!RawPty(master, slave))
        return 1;
    if (Batch)
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    const std::string block = Pattern(true);
    FeedCheck check(block);
    std::vector<char> buffer(Batch ? 1 << 20 : 64 * 1024);
    const auto start = Clock::now();
    std::thread feeder(Feed, master, std::cref(block), Bytes, W, nullptr);
    std::size_t got = 0;
    auto lastProgress = Clock::now();
    while (got < Bytes) {
        if (Batch) {
            // Short waits: a wake-up the pty misses costs a moment, not the run.
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 10);
        }
        const std::size_t before = got;
        for (;;) {
            const ssize_t r = read(slave, buffer.data(), buffer.size());
            if (r <= 0) {
                if (!Batch && !(r < 0 && errno == EINTR)) {
                    std::fprintf(stderr, "the reader stopped at %zu of %zu bytes\n", got, Bytes);
                    std::_Exit(1);
                }
                break;
            }
            check.Take(buffer.data(), static_cast<std::size_t>(r));
            got += static_cast<std::size_t>(r);
            if (!Batch)
                break;
        }
        if (got != before)
            lastProgress = Clock::now();
        else if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the reader stopped at %zu of %zu bytes\n", got, Bytes);
            std::_Exit(1);
        }
    }
    Outcome o;
    o.seconds = Since(start);
    feeder.join();
    o.peakKiB = PeakKiB();
    o.exact = check.Exact(Bytes);
    return Print(o);
}

// ---- the programs -----------------------------------------------------------------------

// A child with its standard output to Out (or /dev/null) and its input from In.
pid_t Spawn(const std::vector<std::string>& Args, int Out = -1, int In = -1,
            const std::vector<std::string>& Env = {}) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (In >= 0)
        posix_spawn_file_actions_adddup2(&files, In, 0);
    if (Out >= 0)
        posix_spawn_file_actions_adddup2(&files, Out, 1);
    else
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = Env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Waits until a program holds the card's line and has set it up (raw: no line editing).
bool WaitLineSet(const support::PtyCard& Card) {
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < giveUp) {
        if (Card.SlaveHeldOpen() && !(Card.SlaveTermios().c_lflag & ICANON))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "the program did not set the line up\n");
    return false;
}

int EndChild(pid_t Pid, int Signal) {
    kill(Pid, Signal);
    int status = 0;
    waitpid(Pid, &status, 0);
    return status;
}

// The real window; the receive log's character count on the accessibility bus says when
// the last byte is in.
int RunWindow(Writer W, std::size_t Bytes) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com3");
    const pid_t app = Spawn({TOLVANE}, -1, -1, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    if (app < 0 || !WaitLineSet(card))
        return 1;
    int toWitness[2], fromWitness[2];
    if (pipe2(toWitness, O_CLOEXEC) != 0 || pipe2(fromWitness, O_CLOEXEC) != 0)
        return 1;
    const pid_t witness =
        Spawn({"/usr/bin/python3", RECEIVE_WITNESS, std::to_string(app)}, fromWitness[1],
              toWitness[0]);
    close(toWitness[0]);
    close(fromWitness[1]);
    FILE* said = fdopen(fromWitness[0], "r");
    char line[1024] = {};
    pollfd ready{fromWitness[0], POLLIN, 0};
    if (witness < 0 || poll(&ready, 1, 30000) != 1 || !std::fgets(line, sizeof line, said) ||
        std::string(line) != "ready\n") {
        std::fprintf(stderr, "the witness found no receive log\n");
        EndChild(app, SIGKILL);
        return 1;
    }
    const std::string block = Pattern(true);
    Outcome o;
    o.baseKiB = StatusKiBOf(app, "VmRSS");
    const double cpuBefore = CpuSecondsOf(app);
    const auto start = Clock::now();
    std::thread feeder(Feed, card.Master(), std::cref(block), Bytes, W, nullptr);
    const std::string want = std::to_string(Bytes) + "\n";
    if (write(toWitness[1], want.data(), want.size()) != static_cast<ssize_t>(want.size()) ||
        !std::fgets(line, sizeof line, said)) {
        std::fprintf(stderr, "the witness gave no answer\n");
        std::_Exit(1);
    }
    double at = 0;
    std::size_t count = 0;
    char tail[512] = {};
    std::sscanf(line, "%lf %zu %511s", &at, &count, tail);
    o.seconds = at - std::chrono::duration<double>(start.time_since_epoch()).count();
    feeder.join();
    o.cpu = CpuSecondsOf(app) - cpuBefore;
    o.peakKiB = StatusKiBOf(app, "VmHWM");
    std::string hex;
    char b[3];
    for (unsigned char c : FeedTail(block, Bytes, 160)) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    o.exact = count == Bytes && hex == tail;
    close(toWitness[1]);
    waitpid(witness, nullptr, 0);
    fclose(said);
    EndChild(app, SIGTERM);
    return Print(o);
}

// tolvanectl listen > FILE, until the file holds the last byte.
int RunCtl(Writer W, std::size_t Bytes) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com3");
    const std::string file = (prefix.Root() / "listen.out").string();
    const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t ctl = Spawn({TOLVANECTL, "listen"}, out);
    close(out);
    if (ctl < 0 || !WaitLineSet(card))
        return 1;
    const std::string block = Pattern(true);
    Outcome o;
    o.baseKiB = StatusKiBOf(ctl, "VmRSS");
    const double cpuBefore = CpuSecondsOf(ctl);
    const auto start = Clock::now();
    std::thread feeder(Feed, card.Master(), std::cref(block), Bytes, W, nullptr);
    auto lastProgress = Clock::now();
    off_t last = 0;
    for (struct stat s{}; stat(file.c_str(), &s) == 0 && std::size_t(s.st_size) < Bytes;) {
        if (s.st_size != last) {
            last = s.st_size;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr, "listen stopped at %lld of %zu bytes\n", (long long)last, Bytes);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    o.seconds = Since(start);
    feeder.join();
    o.cpu = CpuSecondsOf(ctl) - cpuBefore;
    o.peakKiB = StatusKiBOf(ctl, "VmHWM");
    const int status = EndChild(ctl, SIGINT);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    FeedCheck check(block);
    check.Take(text.data(), text.size());
    o.exact = check.Exact(Bytes) && WIFEXITED(status) && WEXITSTATUS(status) == 130;
    return Print(o);
}

// picocom on the pty, its own terminal a raw pty read here: the time until every byte came
// through it.
int RunPicocom(Writer W, std::size_t Bytes) {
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
    const auto ready = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < ready) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(terminal, buffer.data(), buffer.size()) <= 0)
            return 1;
    }
    const std::string block = Pattern(true);
    FeedCheck check(block);
    const auto start = Clock::now();
    std::thread feeder(Feed, master, std::cref(block), Bytes, W, nullptr);
    std::size_t got = 0;
    while (got < Bytes) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t r = read(terminal, buffer.data(), buffer.size());
        if (r <= 0)
            break;
        check.Take(buffer.data(), static_cast<std::size_t>(r));
        got += static_cast<std::size_t>(r);
    }
    Outcome o;
    o.seconds = Since(start);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    feeder.join();
    if (got < Bytes)
        return 1;
    o.peakKiB = PeakKiB();
    o.exact = check.Exact(Bytes);
    return Print(o);
}

// ---- the rounds -------------------------------------------------------------------------

// One run in a child process; a run that gives no figure counts as taking for ever and not
// exact, and is said on standard error.
Outcome Run(const std::string& Self, const std::string& WriterName, const std::string& Kind,
            int Mb) {
    const std::string command = Self + " run " + WriterName + " " + Kind + " " + std::to_string(Mb);
    FILE* out = popen(command.c_str(), "r");
    Outcome r;
    char line[256] = {};
    int exact = 0;
    if (!out || !std::fgets(line, sizeof line, out) ||
        std::sscanf(line, "%lf %ld %ld %lf %lf %d", &r.seconds, &r.peakKiB, &r.baseKiB, &r.cpu,
                    &r.late99, &exact) != 6) {
        std::fprintf(stderr, "run failed: %s\n", command.c_str());
        r = Outcome{};
        r.seconds = 1e9;
    }
    if (out)
        pclose(out);
    r.exact = exact != 0;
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

// Without a display, the benchmark starts again on one of its own, with a session bus and
// the accessibility bus that the window's witness reads.
void OnARigOfItsOwn(int argc, char** argv) {
    if (std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    std::vector<const char*> args = {
        "sh", XVFB_SH, "dbus-run-session", "--", "sh", "-c",
        "/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & exec \"$@\"",
        "sh"};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv("/bin/sh", const_cast<char* const*>(args.data()));
    std::perror("the benchmark's display");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    if (argc == 5 && std::string(argv[1]) == "run") {
        const Writer w = std::string(argv[2]) == "spinning" ? Writer::Spinning : Writer::Blocking;
        const std::string kind = argv[3];
        const std::size_t bytes = FeedBytes(std::stoul(argv[4]));
        if (kind == "raw" || kind == "batch")
            return RunReader(w, bytes, kind == "batch");
        if (kind == "harness")
            return RunHarness(w, bytes);
        if (kind == "window")
            return RunWindow(w, bytes);
        if (kind == "ctl")
            return RunCtl(w, bytes);
        if (kind == "picocom")
            return RunPicocom(w, bytes);
        return 2;
    }
    OnARigOfItsOwn(argc, argv);
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;
    const int mb = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 100;
    std::vector<std::string> kinds = {"raw", "batch", "harness", "window", "ctl"};
    if (std::system("command -v picocom >/dev/null 2>&1") == 0)
        kinds.push_back("picocom");
    const std::vector<std::string> writers = {"blocking", "spinning"};
    // [writer][kind] -> one outcome per round
    std::map<std::string, std::map<std::string, std::vector<Outcome>>> runs;
    // The readers take turns in an order that moves on by one each round, so that none always
    // runs after the same other one.
    for (int round = 0; round < rounds; ++round)
        for (const auto& w : writers)
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                const std::string& k = kinds[(i + std::size_t(round)) % kinds.size()];
                runs[w][k].push_back(Run(argv[0], w, k, mb));
            }

    std::printf("%d rounds of %d MB of 80-column lines; every reader on the same writer, in two "
                "modes:\n"
                "  blocking: write() on a blocking master (sleeps while the pty is full)\n"
                "  spinning: write() on a non-blocking master, at once again on EAGAIN (never "
                "sleeps: the pty's limit)\n"
                "medians [low..high]\n\n",
                rounds, mb);
    std::printf("%-9s %-8s %24s %8s %12s %10s %6s\n", "writer", "reader", "MB/s", "cpu s",
                "peak B/byte", "late99 ms", "exact");
    for (const auto& w : writers)
        for (const auto& k : kinds) {
            std::vector<double> rate, cpu, perByte, late;
            int exact = 0;
            for (const Outcome& r : runs[w][k]) {
                rate.push_back(double(FeedBytes(mb)) / MB / r.seconds);
                cpu.push_back(r.cpu);
                perByte.push_back(r.baseKiB > 0 ? double(r.peakKiB - r.baseKiB) * 1024.0 /
                                                      double(FeedBytes(mb))
                                                : 0.0);
                late.push_back(r.late99);
                exact += r.exact ? 1 : 0;
            }
            const Spread s = SpreadOf(rate);
            std::printf("%-9s %-8s %8.1f [%6.1f..%6.1f] %8.3f %12.2f %10.2f %3d/%d\n", w.c_str(),
                        k.c_str(), s.median, s.low, s.high, SpreadOf(cpu).median,
                        SpreadOf(perByte).median, SpreadOf(late).median, exact, rounds);
        }

    // Each reader's rate over a reference's in the same round and with the same writer. The
    // best reference is the reference reader (raw or batch) with the higher median rate with
    // that writer; with the spinning writer its rate is the pty's limit. The faster of the two
    // in each round is shown as well: as the larger of two noisy rates it sits above both
    // readers' own medians, by about half the spread between them.
    const auto medianRate = [&](const std::string& W, const std::string& K) {
        std::vector<double> rate;
        for (const Outcome& r : runs[W][K])
            rate.push_back(1.0 / r.seconds);
        return SpreadOf(rate).median;
    };
    const auto bestReference = [&](const std::string& W) {
        return medianRate(W, "raw") >= medianRate(W, "batch") ? std::string("raw")
                                                                : std::string("batch");
    };
    const auto shares = [&](const std::string& W, const std::string& K, bool FasterOfTwo) {
        std::vector<double> share;
        for (std::size_t r = 0; r < std::size_t(rounds); ++r) {
            const double reference =
                FasterOfTwo ? std::min(runs[W]["raw"][r].seconds, runs[W]["batch"][r].seconds)
                            : runs[W][bestReference(W)][r].seconds;
            share.push_back(reference / runs[W][K][r].seconds);
        }
        return SpreadOf(share);
    };
    std::printf("\nshare of the best reference (blocking: %s, spinning: %s, the one with the "
                "higher median; with the spinning writer, the pty's limit) in the same round, and "
                "of the faster of raw and batch in each round: median [low..high]\n",
                bestReference("blocking").c_str(), bestReference("spinning").c_str());
    std::printf("%-8s %22s %22s %26s %22s\n", "reader", "blocking", "spinning",
                "blocking, faster of two", "spinning, faster");
    for (const auto& k : kinds) {
        const Spread b = shares("blocking", k, false), s = shares("spinning", k, false);
        const Spread b2 = shares("blocking", k, true), s2 = shares("spinning", k, true);
        std::printf("%-8s %6.2f [%4.2f..%4.2f]     %6.2f [%4.2f..%4.2f]     %10.2f [%4.2f..%4.2f]"
                    "     %6.2f [%4.2f..%4.2f]\n",
                    k.c_str(), b.median, b.low, b.high, s.median, s.low, s.high, b2.median,
                    b2.low, b2.high, s2.median, s2.low, s2.high);
    }

    bool met = true;
    const auto target = [&](const char* What, double Got, double Want, bool AtMost = false) {
        const bool ok = AtMost ? Got <= Want : Got >= Want;
        met = met && ok;
        std::printf("  %-58s %6.2f %s %.2f  %s\n", What, Got, AtMost ? "<=" : ">=", Want,
                    ok ? "met" : "MISSED");
    };
    const auto perByte = [&](const std::string& W, const std::string& K) {
        std::vector<double> v;
        for (const Outcome& r : runs[W][K])
            v.push_back(double(r.peakKiB - r.baseKiB) * 1024.0 / double(FeedBytes(mb)));
        return SpreadOf(v).median;
    };
    std::printf("\ntargets (medians)\n");
    target("window, blocking writer: share of the best reader",
           shares("blocking", "window", false).median, 0.9);
    target("window, spinning writer: share of the pty's limit",
           shares("spinning", "window", false).median, 0.6);
    target("tolvanectl listen, spinning writer: share of the pty's limit",
           shares("spinning", "ctl", false).median, 0.9);
    if (mb >= 100) {
        target("window: memory per received byte (B)", perByte("blocking", "window"), 1.21, true);
        target("harness: memory per received byte (B)", perByte("blocking", "harness"), 1.21,
               true);
    }
    bool exact = true;
    for (const auto& w : writers)
        for (const auto& k : kinds)
            for (const Outcome& r : runs[w][k])
                exact = exact && r.exact;
    std::printf("every output byte-exact against the feed: %s\n", exact ? "yes" : "NO");
    std::printf("targets %s\n", met && exact ? "met" : "missed");
    return 0;
}
