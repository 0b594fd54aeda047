// Receive log throughput and memory.
//
// Feeds 1, 10 and 50 MB to a shown log in 4 KB chunks, letting the event loop repaint after
// every chunk as the receive path does. Each run is a child process of its own, so the peak
// resident size (VmHWM) belongs to that run alone.
//
//   logview_bench            all runs (best of seven each) and the summary
//   logview_bench KIND MB    one run: KIND is lines (80 columns + CR LF), noeol (the same
//                            characters without any line end) or raw (no line end, no space)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/procstatus.h"
#include "platform/vcl/gui/log/logview_qt.h"

namespace {

constexpr std::size_t ChunkSize = 4096;
constexpr std::size_t MB = 1024 * 1024;
constexpr int Attempts = 7;

long PeakKiB() {
    return bench::StatusKiB("VmHWM");
}

// Processor time of this process so far, in seconds: what the log cost, whatever else the
// machine ran meanwhile.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& T) {
        return double(T.tv_sec) + double(T.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A repeating source, larger than a chunk and of a length that is no multiple of it, so that
// chunks start at every offset within a line.
std::string Source(const std::string& Kind) {
    const std::string words =
        "Relay 1 on, relay 2 off; state 0x3C mask 0b0101 answered in 12 ms ok. ";
    std::string line;
    while (line.size() < 80)
        line += words;
    line.resize(80);
    std::string source;
    while (source.size() < MB + 77) {
        if (Kind == "lines") {
            source += line;
            source += "\r\n";
        } else if (Kind == "noeol") {
            source += line;
            source += "  ";
        } else {
            for (std::size_t i = 0; i < 82; ++i)
                source += char('!' + (source.size() * 7 + i) % 94);
        }
    }
    return source;
}

int RunOne(int argc, char** argv, const std::string& Kind, std::size_t Megabytes) {
    QApplication app(argc, argv);
    const std::string source = Source(Kind);
    vcl::TLogView view;
    view.resize(433, 297);
    view.show();
    QApplication::processEvents();
    const long baseline = PeakKiB();

    const std::size_t total = Megabytes * MB;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    std::size_t offset = 0;
    // When the feed passed 20 % and 60 % of the total: the per-byte time of its middle and
    // last two fifths tells whether the cost of a byte grows with the log.
    std::chrono::steady_clock::time_point at20, at60;
    for (std::size_t sent = 0; sent < total; sent += ChunkSize) {
        if (offset + ChunkSize > source.size())
            offset = 0;
        view.AppendBytes(std::string_view(source).substr(offset, ChunkSize));
        offset += ChunkSize;
        QApplication::processEvents();
        if (sent < total / 5 && sent + ChunkSize >= total / 5)
            at20 = std::chrono::steady_clock::now();
        if (sent < total * 3 / 5 && sent + ChunkSize >= total * 3 / 5)
            at60 = std::chrono::steady_clock::now();
    }
    // The loop would paint the last chunk once idle; that paint belongs to the run.
    view.viewport()->repaint();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double cpu = CpuSeconds() - cpuStart;
    const double growth = std::chrono::duration<double>(std::chrono::steady_clock::now() - at60) /
                          std::chrono::duration<double>(at60 - at20);

    // One full paint of the view at the end of the log.
    constexpr int Paints = 50;
    const auto paintStart = std::chrono::steady_clock::now();
    for (int i = 0; i < Paints; ++i)
        view.viewport()->repaint();
    const std::chrono::duration<double, std::milli> paint =
        (std::chrono::steady_clock::now() - paintStart) / Paints;
    const long peak = PeakKiB();
    if (view.Length() != qsizetype(total)) {
        std::fprintf(stderr, "log holds %lld of %zu characters\n", qlonglong(view.Length()), total);
        return 1;
    }
    std::printf("%.6f %.4f %d %.3f %.6f %.4f\n", seconds.count(),
                double(peak - baseline) * 1024 / double(total), view.VisualLineCount(),
                paint.count(), cpu, growth);
    return 0;
}

struct Result {
    double Seconds = 0;
    double BytesPerByte = 0;
    long Lines = 0;
    double PaintMs = 0;
    double Cpu = 0;
    double Growth = 0; // the last two fifths' time over the two before
};

bool RunChild(const std::string& Kind, std::size_t Megabytes, Result& Out) {
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " +
                                Kind + " " + std::to_string(Megabytes);
    FILE* const pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    const int read = std::fscanf(pipe, "%lf %lf %ld %lf %lf %lf", &Out.Seconds,
                                 &Out.BytesPerByte, &Out.Lines, &Out.PaintMs, &Out.Cpu,
                                 &Out.Growth);
    return pclose(pipe) == 0 && read == 6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setlocale(LC_ALL, "");
    if (argc == 3)
        return RunOne(1, argv, argv[1], std::stoul(argv[2]));

    const std::vector<std::string> kinds = {"lines", "noeol", "raw"};
    const std::vector<std::size_t> sizes = {1, 10, 50};
    std::map<std::string, std::map<std::size_t, Result>> results;
    std::map<std::string, std::map<std::size_t, std::vector<double>>> growths;
    std::printf("%-6s %5s %10s %10s %10s %12s %10s %10s\n", "kind", "MB", "seconds", "MB/s",
                "cpu s", "bytes/byte", "lines", "paint ms");
    // Best of a few rounds: other work on the machine only ever adds time. The rounds take
    // every case in turn, so that a busy spell does not fall on one case alone.
    for (int attempt = 0; attempt < Attempts; ++attempt)
        for (const std::string& kind : kinds)
            for (const std::size_t size : sizes) {
                Result run;
                if (!RunChild(kind, size, run)) {
                    std::fprintf(stderr, "run %s %zu failed\n", kind.c_str(), size);
                    return 1;
                }
                Result& best = results[kind][size];
                if (attempt == 0 || run.Seconds < best.Seconds)
                    best = {run.Seconds, run.BytesPerByte, run.Lines, run.PaintMs, best.Cpu,
                            best.Growth};
                if (attempt == 0 || run.Cpu < best.Cpu)
                    best.Cpu = run.Cpu;
                // The growth of the fastest run would hide a slow end; take the median below.
                growths[kind][size].push_back(run.Growth);
            }
    for (const std::string& kind : kinds)
        for (const std::size_t size : sizes) {
            const Result& r = results[kind][size];
            std::printf("%-6s %5zu %10.3f %10.1f %10.3f %12.2f %10ld %10.3f\n", kind.c_str(),
                        size, r.Seconds, double(size) / r.Seconds, r.Cpu, r.BytesPerByte, r.Lines,
                        r.PaintMs);
        }
    std::printf("\n");
    bool ok = true;
    // Linear means a byte costs the same however long the log already is. Comparing a
    // 50 MB run with a 1 MB one says more about the machine: on the reference machine (AMD
    // EPYC, 32 MiB L3) a byte costs about a fifth more once the log passes about 12 MB, and
    // the same from there to 50 MB (within 2 %, page faults 309 per MB throughout), so a
    // 1 MB log runs wholly before that step and a 50 MB one mostly after it. The verdict is
    // on growth within one long run: its last two fifths against the two before.
    for (const std::string& kind : kinds) {
        const double linear = results[kind][50].Seconds / results[kind][1].Seconds;
        auto g = growths[kind][50];
        std::sort(g.begin(), g.end());
        const double growth = g[g.size() / 2];
        std::printf("%-6s 50 MB / 1 MB time: %.1f; in the 50 MB run, 30-50 MB / 10-30 MB time: "
                    "%.2f (target <= 1.10)\n",
                    kind.c_str(), linear, growth);
        ok = ok && growth <= 1.10;
    }
    for (const std::string& kind : {std::string("noeol"), std::string("raw")}) {
        const double ratio = results[kind][50].Seconds / results["lines"][50].Seconds;
        std::printf("%-6s / lines time at 50 MB: %.2f (target <= 1.2)\n", kind.c_str(), ratio);
        ok = ok && ratio <= 1.2;
    }
    for (const auto& [kind, bySize] : results)
        for (const auto& [size, r] : bySize) {
            ok = ok && double(size) / r.Seconds >= 25 && r.BytesPerByte <= 3;
        }
    std::printf("throughput >= 25 MB/s and memory <= 3 bytes/byte everywhere: %s\n",
                ok ? "yes" : "no");
    return ok ? 0 : 2;
}
