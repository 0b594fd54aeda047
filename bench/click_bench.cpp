// A relay click's cost in the real window (offscreen) on a pty card, with user.reg empty and
// with one of 16.5 MB (other programs' keys, as a long-used Wine prefix has): from the
// button's click to the handler's return (the frame written and the state recorded). Beside
// it, on the same hive and clock, what recording a mask in user.reg costs (one value set in
// the hive: how the state was kept before).
//
//   click_bench [ROUNDS]   every size in a child process of its own, alternating, ROUNDS
//                          rounds (3); prints min, median and max in ms of each
//   click_bench MB CLICKS  one child: prints the click and the hive record's times
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/program.h"
#include "platform/os/registry.h"
#include "support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// A hive of other programs' keys, about Mb megabytes.
std::string StrayHive(double Mb) {
    std::string text = "REGEDIT4\n\n";
    const std::string filler(200, 'x');
    for (int n = 0; text.size() < Mb * 1e6; ++n)
        text += "[HKEY_CURRENT_USER\\Software\\Stray\\Key" + std::to_string(n) + "]\n\"Value\"=\"" +
                filler + "\"\n\n";
    return text;
}

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

int RunChild(double Mb, int Clicks) {
    bench::Program program("com3", [&](const support::TempPrefix& Prefix, support::PtyCard&) {
        if (Mb > 0)
            support::WriteFile(Prefix.Prefix() / "user.reg", StrayHive(Mb));
    });
    if (!program.Started())
        return 1;
    vcl::TSpeedButton* buttons[] = {FormTolvane->ButtonRelay1, FormTolvane->ButtonRelay2,
                                    FormTolvane->ButtonRelay3};
    os::reg::Key hive;
    if (os::reg::Key::Open(os::reg::Root::CurrentUser, "Software\\Tolvane\\OutputMask",
                           os::reg::Access::All, true, hive) != os::kErrorSuccess) {
        std::fprintf(stderr, "user.reg cannot be written\n");
        return 1;
    }
    std::vector<double> click, record;
    for (int i = 0; i < Clicks; ++i) {
        const auto start = Clock::now();
        buttons[i % 3]->Click();
        click.push_back(Ms(Clock::now() - start));
        if (program.Card().ReadExactly(2).size() != 2) {
            std::fprintf(stderr, "the frame did not come\n");
            return 1;
        }
        const auto before = Clock::now();
        hive.SetValue("COM3", os::reg::DwordValue(static_cast<std::uint32_t>(i & 0xFF)));
        record.push_back(Ms(Clock::now() - before));
    }
    for (const auto* times : {&click, &record}) {
        for (double t : *times)
            std::printf("%.4f ", t);
        std::printf("\n");
    }
    return 0;
}

struct Stats {
    double Min, Median, Max;
};

Stats Of(std::vector<double> T) {
    std::sort(T.begin(), T.end());
    return {T.front(), T[T.size() / 2], T.back()};
}

// Runs one child, adding its times.
// The first click of a line without a record reads the earlier store's mask from user.reg
// once: First gets it, Click the others.
bool RunOne(const char* Self, double Mb, int Clicks, std::vector<double>& First,
            std::vector<double>& Click, std::vector<double>& Record) {
    const std::string command =
        std::string(Self) + " " + std::to_string(Mb) + " " + std::to_string(Clicks);
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return false;
    for (auto* times : {&Click, &Record}) {
        for (int i = 0; i < Clicks; ++i) {
            double t = 0;
            if (std::fscanf(out, "%lf", &t) != 1) {
                ::pclose(out);
                return false;
            }
            (times == &Click && i == 0 ? First : *times).push_back(t);
        }
    }
    return ::pclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3)
        return RunChild(std::atof(argv[1]), std::atoi(argv[2]));
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr int kClicks = 30;
    const double sizes[] = {0, 16.5};
    std::vector<double> first[2], click[2], record[2];
    for (int r = 0; r < rounds; ++r)
        for (int s = 0; s < 2; ++s)
            if (!RunOne(argv[0], sizes[s], kClicks, first[s], click[s], record[s])) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
    std::printf("%d rounds of %d clicks; ms, min / median / max\n", rounds, kClicks);
    for (int s = 0; s < 2; ++s) {
        const Stats f = Of(first[s]), c = Of(click[s]), h = Of(record[s]);
        std::printf("user.reg %4.1f MB  first click (reads user.reg once): %8.3f %8.3f %8.3f\n",
                    sizes[s], f.Min, f.Median, f.Max);
        std::printf("user.reg %4.1f MB  later clicks (frame + record):     %8.3f %8.3f %8.3f\n",
                    sizes[s], c.Min, c.Median, c.Max);
        std::printf("user.reg %4.1f MB  a mask set in user.reg (before):   %8.3f %8.3f %8.3f\n",
                    sizes[s], h.Min, h.Median, h.Max);
    }
    return 0;
}
