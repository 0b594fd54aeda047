// Soak of the real window and port on a pty card (offscreen):
//  1. a paced feed (1 MB/s by default) of text with random 0x00 bytes into the receive log,
//     then the decoded log compared with what was sent, 0x00 standing for U+2400;
//  2. open/close cycles with traffic both ways, counting file descriptors, threads and
//     resident memory before and after.
//
//   soak [SECONDS [CYCLES [BYTES_PER_SECOND]]]     defaults 60 1000 1048576
// Exits 1 when a byte is lost or a descriptor or thread is left over.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>

#include "bench/procstatus.h"
#include "bench/program.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::StatusKiB;

int Entries(const char* Dir) {
    int n = 0;
    if (DIR* d = ::opendir(Dir)) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n - (std::string(Dir) == "/proc/self/fd" ? 1 : 0); // the one opendir holds
}

std::uint64_t Fnv1a(std::string_view S) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : S) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

template <class F> bool PumpUntil(F Done, int TimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > TimeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Printable text, line ends and, about one byte in a hundred, 0x00.
std::string Feed(std::size_t Bytes, std::uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::string s;
    s.reserve(Bytes);
    while (s.size() < Bytes) {
        const std::uint32_t r = rng() % 1000;
        if (r < 10)
            s.push_back('\0');
        else if (r < 22)
            s += "\r\n";
        else
            s.push_back(static_cast<char>(' ' + rng() % 95));
    }
    s.resize(Bytes);
    return s;
}

// What the log shows for Sent: each 0x00 as U+2400 (UTF-8), the rest as it came.
std::string Shown(std::string_view Sent) {
    std::string out;
    out.reserve(Sent.size() + Sent.size() / 50);
    for (char c : Sent) {
        if (c == '\0')
            out += "\xE2\x90\x80";
        else
            out.push_back(c);
    }
    return out;
}

void WriteAll(int Fd, std::string_view Bytes, const std::atomic<bool>& GiveUp) {
    while (!Bytes.empty() && !GiveUp) {
        const ssize_t n = ::write(Fd, Bytes.data(), Bytes.size());
        if (n > 0)
            Bytes.remove_prefix(static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::size_t rate = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1u << 20;
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");

    bench::Program program;
    if (!program.Started())
        return 1;
    support::PtyCard& card = program.Card();
    bool ok = true;

    // 1. The paced feed.
    {
        const std::size_t total = rate * static_cast<std::size_t>(seconds);
        const std::string sent = Feed(total, 2024);
        const long rssBefore = StatusKiB("VmRSS");
        std::atomic<bool> giveUp = false;
        const auto start = Clock::now();
        std::thread feeder([&] {
            // One slice every 10 ms keeps the rate steady without a burst at the start.
            const std::size_t slice = std::max<std::size_t>(rate / 100, 1);
            auto next = Clock::now();
            for (std::size_t at = 0; at < sent.size() && !giveUp; at += slice) {
                WriteAll(card.Master(), std::string_view(sent).substr(at, slice), giveUp);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        const bool all = PumpUntil([&] { return FormTolvane->Memo->Length() >= sent.size(); },
                                   (seconds + 120) * 1000);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        giveUp = true;
        feeder.join();
        const std::string log = FormTolvane->Memo->Text();
        const std::string expected = Shown(sent);
        std::size_t same = 0;
        while (same < log.size() && same < expected.size() && log[same] == expected[same])
            ++same;
        const auto nulls = std::count(sent.begin(), sent.end(), '\0');
        // Bytes lost: everything sent from the first byte the log does not show rightly.
        std::size_t bytesShownRight = 0;
        for (std::size_t i = 0, j = 0; i < sent.size() && j < same; ++i) {
            j += sent[i] == '\0' ? 3 : 1;
            if (j <= same)
                ++bytesShownRight;
        }
        const std::size_t bytesLost = sent.size() - bytesShownRight;
        std::printf("feed: %zu bytes in %.1f s (%.0f KiB/s), %td of them 0x00\n", sent.size(), took,
                    static_cast<double>(sent.size()) / 1024.0 / took, nulls);
        std::printf("feed: sent fnv1a %016llx, log fnv1a %016llx, log %zu bytes, expected %zu\n",
                    static_cast<unsigned long long>(Fnv1a(expected)),
                    static_cast<unsigned long long>(Fnv1a(log)), log.size(), expected.size());
        std::printf("feed: bytes lost %zu%s; resident %ld KiB before, %ld KiB after\n", bytesLost,
                    all ? "" : " (the log did not catch up)", rssBefore, StatusKiB("VmRSS"));
        ok &= all && bytesLost == 0 && log == expected;
    }

    // 2. Open/close cycles with traffic.
    {
        const int fdsBefore = Entries("/proc/self/fd");
        const int threadsBefore = Entries("/proc/self/task");
        const long rssBefore = StatusKiB("VmRSS");
        const std::size_t logBefore = FormTolvane->Memo->Text().size();
        int failures = 0;
        const auto start = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            FormTolvane->ButtonOpen->Click(); // close
            FormTolvane->ButtonOpen->Click(); // open
            if (!ComPort->Connected()) {
                ++failures;
                continue;
            }
            FormTolvane->ButtonRelay2->Click();
            if (card.ReadExactly(2) != std::string("C\x02", 2))
                ++failures;
            const std::size_t before = FormTolvane->Memo->Length();
            card.Write("OK C 02\r\n");
            if (!PumpUntil([&] { return FormTolvane->Memo->Length() >= before + 9; }, 10000))
                ++failures;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        QApplication::processEvents();
        const int fdsAfter = Entries("/proc/self/fd");
        const int threadsAfter = Entries("/proc/self/task");
        const long rssAfter = StatusKiB("VmRSS");
        const std::size_t logGrowth = FormTolvane->Memo->Text().size() - logBefore;
        std::printf("cycles: %d open/close cycles with traffic in %.1f s, %d failed\n", cycles,
                    took, failures);
        std::printf("cycles: descriptors %d before, %d after; threads %d before, %d after\n",
                    fdsBefore, fdsAfter, threadsBefore, threadsAfter);
        std::printf("cycles: resident %ld KiB before, %ld KiB after (%+ld KiB; the log grew by "
                    "%zu bytes)\n",
                    rssBefore, rssAfter, rssAfter - rssBefore, logGrowth);
        ok &= failures == 0 && fdsAfter <= fdsBefore && threadsAfter <= threadsBefore;
    }

    FormTolvane = nullptr;
    std::printf("%s\n", ok ? "soak: PASS" : "soak: FAIL");
    return ok ? 0 : 1;
}
