// Receive throughput and memory through the program's real receive path: a pty fed as fast as
// it takes bytes, the port object's event thread, the main-thread hand-off, ComPortxRxChar and
// the receive log of the real window (offscreen).
//
//   receive_bench              every case, each in a child process, best of five, and a table
//   receive_bench KIND MB      one run: KIND is lines (80 columns + CR LF) or noeol (the same
//                              characters without any line end); prints "seconds peak_kib"
//   receive_bench raw MB       the pty's own limit: the same feed read by a plain reader
//   receive_bench picocom MB   a peer serial terminal (Debian's picocom) reading the same
//                              feed and writing it to a terminal of its own
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "app/TolvaneForm.h"
#include "platform/cport/cportunit.h"
#include "platform/vcl/forms.h"
#include "support/pty.h"

namespace {

constexpr std::size_t MB = 1024 * 1024;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(const std::string& Field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(Field + ":", 0) == 0)
            return std::stol(line.substr(Field.size() + 1));
    return -1;
}

long PeakKiB() {
    return StatusKiB("VmHWM");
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

// Writes Total bytes of Block to Fd as fast as the pty takes them.
void Feed(int Fd, const std::string& Block, std::size_t Total) {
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
}

int RunProgram(bool LineEnds, std::size_t Bytes) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com3");
    int argc = 1;
    char name[] = "tolvane";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    cport::InitUnit();
    vcl::TApplication app(argc, argv);
    app.Initialize();
    app.SetTitle("Marrowby");
    app.CreateForm(FormTolvane);
    FormTolvane->Show();
    QApplication::processEvents();
    if (!ComPort->Connected()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    const long baseline = StatusKiB("VmRSS");
    const std::string block = Pattern(LineEnds);
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder(Feed, card.Master(), std::cref(block), Bytes);
    // The log holds one character per byte of this ASCII feed.
    while (FormTolvane->Memo->Length() < Bytes)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    feeder.join();
    std::printf("%.4f %ld %ld\n", seconds, PeakKiB(), baseline);
    return 0;
}

int RunRaw(std::size_t Bytes) {
    int master = -1, slave = -1;
    if (!RawPty(master, slave))
        return 1;
    const std::string block = Pattern(true);
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder(Feed, master, std::cref(block), Bytes);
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
    std::printf("%.4f %ld 0\n", seconds, PeakKiB());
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
    std::thread feeder(Feed, master, std::cref(block), Bytes);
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
    std::printf("%.4f %ld 0\n", seconds, PeakKiB());
    return 0;
}

struct Result {
    double seconds = 0;
    long peakKiB = 0;
    long baseKiB = 0;
};

Result Child(const char* Self, const std::string& Kind, int Mb) {
    Result best;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string command = std::string(Self) + " " + Kind + " " + std::to_string(Mb);
        FILE* out = popen(command.c_str(), "r");
        Result r;
        if (!out || std::fscanf(out, "%lf %ld %ld", &r.seconds, &r.peakKiB, &r.baseKiB) != 3) {
            std::fprintf(stderr, "run failed: %s\n", command.c_str());
            std::exit(1);
        }
        pclose(out);
        if (attempt == 0 || r.seconds < best.seconds)
            best = r;
    }
    return best;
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
    std::printf("%-8s %6s %9s %9s %14s\n", "feed", "MB", "seconds", "MB/s", "peak B/byte");
    std::map<std::string, std::map<int, Result>> all;
    const bool picocom = std::system("command -v picocom >/dev/null 2>&1") == 0;
    for (const char* kind : {"raw", "picocom", "lines", "noeol"})
        for (int mb : {1, 10, 50}) {
            if (std::string(kind) == "picocom" && !picocom)
                continue;
            const Result r = Child(argv[0], kind, mb);
            all[kind][mb] = r;
            const double perByte =
                r.baseKiB > 0 ? double(r.peakKiB - r.baseKiB) * 1024.0 / (double(mb) * MB) : 0.0;
            std::printf("%-8s %6d %9.3f %9.1f %14.2f\n", kind, mb, r.seconds, mb / r.seconds,
                        perByte);
            std::fflush(stdout);
        }
    const auto& lines = all["lines"];
    const auto& noeol = all["noeol"];
    std::printf("\n50 MB / 1 MB time: lines %.1fx, no line ends %.1fx (target <= 55x)\n",
                lines.at(50).seconds / lines.at(1).seconds,
                noeol.at(50).seconds / noeol.at(1).seconds);
    std::printf("no line ends / lines at 50 MB: %.2fx (target <= 1.2x)\n",
                noeol.at(50).seconds / lines.at(50).seconds);
    return 0;
}
