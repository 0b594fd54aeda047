// Tolvane beside the serial terminals people would use instead (CuteCom, GTKTerm), as a user
// feels them: start-up, click to line, resident memory, size on disk.
//
//   desktop_bench --tolvane PATH [--runs N] [--clicks N] [--feed-mb N] [--only NAME]
//
// Everything runs on one Xvfb display started here, without a window manager, and on a
// fresh pty pair per launch, played from the master side as the card would. Launches of
// the programs are interleaved, one warm-up launch each is not counted, and every figure is
// the median over the counted launches.
//
// How each figure is taken:
//   window mapped  exec (posix_spawn) to the MapNotify of the program's first top-level
//                  window (_NET_WM_PID), seen through SubstructureNotify on the root window.
//   port open      exec to the first moment the master no longer sees POLLHUP, that is
//                  some process holds the slave; the slave's first IN_OPEN (inotify) is
//                  kept too, for a program that opens the device and drops it at once.
//   click to line  XTest button release on Relay 2 (flushed) to both bytes 0x43 0x02 read
//                  on the master; the press goes first and is synced with the server.
//   memory         VmRSS (and its anonymous part, RssAnon) once the program went idle after
//                  start-up (no CPU time used for 300 ms), and VmRSS again once it went idle
//                  after N MB of 80 column lines with CR LF were written to the master.
//   size           the binary, the files installed with it, and its shared libraries
//                  (ldd) beyond those Qt Widgets needs itself.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/desktop_rig.h"
#include "bench/procstatus.h"
#include "bench/stats.h"

// Launches each terminal program in turn on a private display and pty, times it, and prints a
// comparison table with pass or miss lines. Programs() describes the candidates as data, and one
// Measure() turns a launch into a Sample while the other turns a program's files into a Size.
// main() keeps the samples by program name and reduces them to medians only when the table is
// printed. Values that could not be taken stay empty optionals all the way through, so they show
// as "-" or "not measured" and never as zero.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Median;
using bench::Quantile;
using bench::StatusKiB;
using namespace desktop;

// ---- the programs -------------------------------------------------------------------------

struct Launch {
    fs::path Home; // a fresh folder per launch: HOME, XDG_* beneath it
    std::string Slave;
};

// What differs between the programs is held here, so Measure() needs no knowledge of names. An
// unset button position skips its step, and a non-empty NoFeedReason skips the feed and is printed
// under the table.
struct Program {
    std::string Name;
    fs::path Binary;
    std::function<std::vector<std::string>(const Launch&)> Argv;
    std::function<void(const Launch&)> Configure;
    bool OpensAtStart = true;
    std::optional<std::pair<int, int>> OpenButton;  // client position of its Open button
    std::optional<std::pair<int, int>> RelayButton; // client rectangle origin, 75 x 25
    std::string NoFeedReason;
    std::vector<fs::path> ExtraFiles; // installed with it, besides the binary
    std::string QtLibrary;            // its Qt Widgets, whose own needs are not counted
};

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// program that reads it is started. An existing file is replaced.
void WriteFile(const fs::path& P, const std::string& Text) {
    fs::create_directories(P.parent_path());
    std::ofstream(P) << Text;
}

// The order here is both the launch order within a round and the column order of the table.
std::vector<Program> Programs(const fs::path& Tolvane) {
    std::vector<Program> all;

    Program t;
    t.Name = "Tolvane";
    t.Binary = Tolvane;
    // The path is captured by value, because the lambda is stored in the returned list and
    // outlives this function's argument.
    t.Argv = [Tolvane](const Launch&) { return std::vector<std::string>{Tolvane.string()}; };
    // XDG_DATA_HOME points at the launch's data folder, so this link makes the program's com3 lead
    // to the launch's own pty. create_symlink throws if the link exists, which is why the folder
    // has to be new for each launch.
    t.Configure = [](const Launch& L) {
        const fs::path devices = L.Home / "data/tolvane/dosdevices";
        fs::create_directories(devices);
        fs::create_symlink(L.Slave, devices / "com3");
    };
    // Measure() adds its click offsets to this origin; it must be changed together with the
    // window's layout, or the clicks miss Relay 2.
    t.RelayButton = std::pair{96, 376};
    const fs::path locale = Tolvane.parent_path() / "locale";
    if (fs::exists(locale))
        for (const auto& e : fs::recursive_directory_iterator(locale))
            if (e.is_regular_file())
                t.ExtraFiles.push_back(e.path());
    // Has to equal a library name as Libraries() reports it, since Measure() looks it up by exact
    // key.
    t.QtLibrary = "libQt6Widgets.so.6";
    all.push_back(t);

    // CuteCom takes its device from the session in its settings file and opens it only when
    // Open is clicked.
    Program c;
    c.Name = "CuteCom";
    c.Binary = "/usr/bin/cutecom";
    c.Argv = [](const Launch&) { return std::vector<std::string>{"cutecom"}; };
    c.Configure = [](const Launch& L) {
        WriteFile(L.Home / ".config/CuteCom/CuteCom5.conf",
                  "[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device=" + L.Slave +
                      "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                      "1\\autoReconnect=false\n1\\name=Default\n1\\showCtrlCharacters=false\n"
                      "1\\showTimestamp=false\nsize=1\n");
    };
    // With this false the start-up wait ends as soon as the window is mapped, and the port is
    // timed from the click on Open instead.
    c.OpensAtStart = false;
    c.OpenButton = std::pair{50, 43};
    c.QtLibrary = "libQt5Widgets.so.5";
    all.push_back(c);

    // GTKTerm ignores its command line in this build; its settings file names the port.
    Program g;
    g.Name = "GTKTerm";
    g.Binary = "/usr/bin/gtkterm";
    g.Argv = [](const Launch&) { return std::vector<std::string>{"gtkterm"}; };
    // The file is written under .config, the folder Environment() names as both HOME's child and
    // XDG_CONFIG_HOME.
    g.Configure = [](const Launch& L) {
        WriteFile(L.Home / ".config/.gtktermrc",
                  "[default]\nport = " + L.Slave +
                      "\nspeed = 9600\nbits = 8\nstopbits = 1\nparity = none\nflow = none\n");
    };
    g.NoFeedReason = "drops a pty right after opening it (no udev device behind /dev/pts)";
    all.push_back(g);
    return all;
}

// This is the whole environment of the child, with nothing taken from the caller's, so personal
// settings and locale cannot affect the figures. The cache folder is passed in separately and
// shared by the launches, so the warm-up can fill it for the counted ones.
std::vector<std::string> Environment(const Launch& L, const std::string& Display,
                                     const fs::path& Cache) {
    fs::create_directories(L.Home / "run");
    // The XDG base directory rules want the runtime folder to be accessible to its owner alone, so
    // the permissions are replaced with 0700.
    fs::permissions(L.Home / "run", fs::perms::owner_all);
    return {"PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + L.Home.string(),
            "DISPLAY=" + Display,
            "LANG=C.UTF-8",
            "XDG_RUNTIME_DIR=" + (L.Home / "run").string(),
            "XDG_CONFIG_HOME=" + (L.Home / ".config").string(),
            "XDG_DATA_HOME=" + (L.Home / "data").string(),
            "XDG_CACHE_HOME=" + Cache.string()};
}

// ---- one launch -------------------------------------------------------------------------

struct Sample {
    // Empty means the event was not seen or the step was skipped. MedianOf() leaves such launches
    // out, so a failed step does not pull a median down.
    std::optional<double> MappedMs, HeldMs, FirstOpenMs, OpenClickMs;
    std::optional<double> RssStartKiB, AnonStartKiB, RssFedKiB, FeedSeconds;
    std::vector<double> ClickMs;
    bool HeldAfterStart = false;
    std::string Note;
};

constexpr int StartTimeoutMs = 30000;

// Runs one program once, from a fresh folder to its stop. When the program ends early or shows no
// window, it returns what was gathered so far with a Note; later failures also leave a Note but
// let the remaining steps decide for themselves whether they can run.
Sample Measure(VirtualDisplay& D, const Program& P, const fs::path& Work, int Index, int Clicks,
               int FeedMB) {
    Sample s;
    Line line;
    // The pty is made first because its slave path goes into the launch's settings. The folder is
    // named by program and run, for example Tolvane-0 for the warm-up.
    Launch launch{Work / (P.Name + "-" + std::to_string(Index)), line.SlavePath()};
    fs::remove_all(launch.Home);
    fs::create_directories(launch.Home);
    // Settings must be on disk before the process starts, and writing them stays outside the timed
    // span.
    P.Configure(launch);
    const auto env = Environment(launch, D.Name(), Work / "cache");
    D.Pump([](Window, pid_t) {}); // nothing left over from the previous launch

    // Taken before the child is created, so the cost of spawning counts as part of start-up.
    const auto t0 = Clock::now();
    Child app(P.Argv(launch), env);
    Window window = 0;
    const auto until = t0 + std::chrono::milliseconds(StartTimeoutMs);
    while (Clock::now() < until) {
        // The wait ends on an X event, an inotify event or the tick. The tick is needed because a
        // port becoming held is a state to be asked for and not an event on either descriptor.
        pollfd fds[2] = {{D.ConnectionFd(), POLLIN, 0}, {line.Notify(), POLLIN, 0}};
        const timespec tick{0, 100000}; // the held state is polled every 0.1 ms
        ::ppoll(fds, 2, &tick, nullptr);
        // One reading of the clock serves the three checks below, so events found in the same
        // round get the same time.
        const auto now = Clock::now();
        // Windows of other processes are ignored, and so are later windows of this one: the first
        // match fixes both the window and its time.
        D.Pump([&](Window W, pid_t Pid) {
            if (!window && Pid == app.Pid()) {
                window = W;
                s.MappedMs = Ms(now - t0);
            }
        });
        if (!s.FirstOpenMs && line.OpenedSince())
            s.FirstOpenMs = Ms(now - t0);
        if (!s.HeldMs && line.Held())
            s.HeldMs = Ms(now - t0);
        // A program that opens the port and drops it would otherwise hold up the loop until the
        // timeout. If the first open is seen at 200 ms and the port is never held, the wait for it
        // ends just after 1200 ms.
        const bool portDone =
            !P.OpensAtStart || s.HeldMs || (s.FirstOpenMs && Ms(now - t0) > *s.FirstOpenMs + 1000);
        if (window && portDone)
            break;
        // Checked after the success test, so a program that has met both conditions leaves the
        // loop normally.
        if (!app.Alive()) {
            s.Note = "ended during start-up";
            return s;
        }
    }
    // A timeout with a window but no held port is not an error here; HeldMs just stays empty and
    // the later steps test the line again.
    if (!window) {
        s.Note = "no window within " + std::to_string(StartTimeoutMs / 1000) + " s";
        return s;
    }

    WaitIdle(app.Pid());
    s.RssStartKiB = static_cast<double>(StatusKiB(app.Pid(), "VmRSS"));
    s.AnonStartKiB = static_cast<double>(StatusKiB(app.Pid(), "RssAnon"));
    // Asked again after the idle wait, because a program may have held the port for a moment and
    // let it go since.
    s.HeldAfterStart = line.Held();

    if (P.OpenButton) {
        // The clock starts before the click is sent, so the figure includes delivering it. After 5
        // s without a holder the time stays empty, and the relay and feed steps are skipped.
        const auto clicked = Clock::now();
        D.Click(window, P.OpenButton->first, P.OpenButton->second);
        while (!line.Held() && Clock::now() - clicked < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (line.Held())
            s.OpenClickMs = Ms(Clock::now() - clicked);
        WaitIdle(app.Pid());
    }

    if (P.RelayButton && line.Held()) {
        // Alternate between two points of the button, further apart than a double click
        // may be, so that every press is a single click.
        const auto [bx, by] = *P.RelayButton;
        // With the origin {96, 376} the points are (110, 388) and (156, 388): 46 pixels apart and
        // both inside the 75 x 25 button. ToRoot() is called once, so the window must not move
        // during the clicks.
        const auto left = D.ToRoot(window, bx + 14, by + 12);
        const auto right = D.ToRoot(window, bx + 60, by + 12);
        // Bytes sent while the port was being opened would otherwise be read as the first click's
        // frame.
        line.Drain();
        for (int i = 0; i < Clicks; ++i) {
            const auto [x, y] = i % 2 ? right : left;
            D.MoveTo(x, y);
            D.Press();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Empties the line between press and release, so the two bytes read below can only
            // have come after the press. A program that sent its frame on the press would lose it
            // here and be reported as failing.
            line.Drain();
            // Read just before the release is sent; anything placed between the two would be
            // charged to the program.
            const auto released = Clock::now();
            D.Release();
            const std::string got = line.Read(2, 5000);
            const auto arrived = Clock::now();
            // Each click must give the same frame. The first wrong or missing one ends the series,
            // but the times already taken are kept.
            if (got != std::string("\x43\x02", 2)) {
                s.Note = "click " + std::to_string(i) + " did not reach the line";
                break;
            }
            s.ClickMs.push_back(Ms(arrived - released));
            // With the 5 ms press this makes a click last at least 20 ms, so 200 clicks take 4 s
            // or more per launch. The pause lies outside the timed span.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        D.Pump([](Window, pid_t) {});
        WaitIdle(app.Pid());
    }

    // The feed needs a port that is still held, since without a reader the blocks would go
    // nowhere. A feed of 0 MB turns the step off.
    if (FeedMB > 0 && P.NoFeedReason.empty() && line.Held()) {
        std::string lines;
        const std::string text = "relay 1 on, relay 2 off, relay 3 off, relay 4 on; "
                                 "mask 0x09 state 1001 answered ok";
        std::string row = text;
        // Forces the row to 80 characters, padding a short text with dots and cutting a long one.
        // The text above has 82, so it loses its last two letters and gets no dots; with CR LF the
        // row is 82 bytes.
        row.resize(80, '.');
        row += "\r\n";
        while (lines.size() < (1u << 20))
            lines += row;
        // Trims the block to exactly 1 MiB, so that counting blocks counts megabytes. 12788 rows
        // make 1048616 bytes, of which 40 are cut; the last row therefore has no line end and runs
        // on into the first row of the next block.
        lines.resize(1u << 20);
        const auto fed = Clock::now();
        int mb = 0;
        // Counts only blocks written whole, and the first failed write ends the feed.
        while (mb < FeedMB && line.Write(lines, 60000))
            ++mb;
        if (mb < FeedMB) {
            s.Note = "stopped reading after " + std::to_string(mb) + " MB (" +
                     std::strerror(errno) + ")";
        } else if (!WaitIdle(app.Pid())) {
            s.Note = "still busy 120 s after the feed";
        } else {
            // Idleness is only known after 300 ms without processor use, which is not time spent
            // on the data: 2.8 s on the clock is recorded as 2.5 s.
            s.FeedSeconds = Ms(Clock::now() - fed) / 1000.0 - 0.3; // less the idle wait
            s.RssFedKiB = static_cast<double>(StatusKiB(app.Pid(), "VmRSS"));
        }
    }
    // The process is stopped before its folder is removed, so it cannot write settings back into a
    // folder being deleted.
    app.Stop();
    fs::remove_all(launch.Home);
    return s;
}

struct Size {
    // FilesKiB includes the binary, and the BeyondQt figures are a part of the Libs figures, so
    // neither pair may be added up.
    double BinaryKiB = 0, FilesKiB = 0;
    std::size_t Libs = 0, BeyondQt = 0;
    double LibsMiB = 0, BeyondQtMiB = 0;
    std::string BeyondQtNames;
};

// Works from the files alone and starts no window, so it is called once per program.
Size Measure(const Program& P) {
    Size z;
    z.BinaryKiB = static_cast<double>(SizeOf(P.Binary)) / 1024;
    std::vector<fs::path> files = P.ExtraFiles;
    // rfind with position 0 is a prefix test. The package is taken to have the binary's file name,
    // as cutecom does; if dpkg-query prints nothing, only the binary and the ExtraFiles are
    // counted.
    if (P.Binary.string().rfind("/usr/", 0) == 0) {
        // A packaged program: every file of its package.
        const std::string pkg = P.Binary.filename().string();
        std::istringstream list(Run("dpkg-query -L " + pkg + " 2>/dev/null"));
        std::string f;
        // The package list also names folders, which have no size to add, and the binary, which is
        // already in the sum below.
        while (std::getline(list, f))
            if (fs::is_regular_file(f) && fs::path(f) != P.Binary)
                files.emplace_back(f);
    }
    double filesBytes = static_cast<double>(SizeOf(P.Binary));
    for (const auto& f : files)
        filesBytes += static_cast<double>(SizeOf(f));
    z.FilesKiB = filesBytes / 1024;

    const auto libs = Libraries(P.Binary);
    std::set<std::string> qt;
    // Collects the names the Qt Widgets library itself depends on, so they are not held against
    // the program. With no QtLibrary, as for GTKTerm, the set stays empty and the program's
    // libraries count as beyond Qt unless named libQt.
    if (!P.QtLibrary.empty() && libs.count(P.QtLibrary)) {
        qt.insert(P.QtLibrary);
        for (const auto& [name, path] : Libraries(libs.at(P.QtLibrary)))
            qt.insert(name);
    }
    for (const auto& [name, path] : libs) {
        const double mib = static_cast<double>(SizeOf(path)) / (1024 * 1024);
        ++z.Libs;
        z.LibsMiB += mib;
        // The second test also leaves out Qt modules that Widgets does not need itself but the
        // program links.
        if (!qt.count(name) && name.rfind("libQt", 0) != 0) {
            ++z.BeyondQt;
            z.BeyondQtMiB += mib;
            z.BeyondQtNames += (z.BeyondQtNames.empty() ? "" : " ") + name;
        }
    }
    return z;
}

// ---- the table ----------------------------------------------------------------------------

std::string Cell(std::optional<double> V, int Decimals) {
    // The optional is tested first, as reading an empty one is undefined.
    if (!V || std::isnan(*V))
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", Decimals, *V);
    return buf;
}

// F picks one figure from a sample. Launches without it are dropped, so a median may rest on fewer
// launches than the footer states.
std::optional<double> MedianOf(const std::vector<Sample>& S,
                               const std::function<std::optional<double>(const Sample&)>& F) {
    std::vector<double> v;
    for (const auto& s : S)
        if (auto x = F(s))
            v.push_back(*x);
    if (v.empty())
        return std::nullopt;
    return Median(v);
}

struct Options {
    fs::path Tolvane;
    int Runs = 5, Clicks = 200, FeedMB = 10;
    std::string Only;
};

// Returns 2, which lets a caller tell a wrong command line from a failed run, which returns 1.
int Usage() {
    std::fprintf(stderr, "usage: desktop_bench --tolvane PATH [--runs N] [--clicks N] "
                         "[--feed-mb N] [--only NAME]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last argument standing alone is refused before it is
        // even compared. This also keeps the argv[++i] reads below within range.
        if (i + 1 >= argc)
            return Usage();
        if (a == "--tolvane")
            o.Tolvane = fs::absolute(argv[++i]);
        else if (a == "--runs")
            o.Runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--clicks")
            o.Clicks = std::max(1, std::atoi(argv[++i]));
        else if (a == "--feed-mb")
            o.FeedMB = std::max(0, std::atoi(argv[++i]));
        else if (a == "--only")
            o.Only = argv[++i];
        else
            return Usage();
    }
    // The path is required even when --only picks another program, because Programs() builds the
    // whole list from it.
    if (o.Tolvane.empty())
        return Usage();
    ::signal(SIGPIPE, SIG_IGN);

    try {
        // mkdtemp writes the final name over the X letters, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/desktop-bench.XXXXXX";
        if (!::mkdtemp(tmpl))
            Fail("mkdtemp");
        const fs::path work = tmpl;
        std::vector<Program> programs;
        for (auto& p : Programs(o.Tolvane))
            if (o.Only.empty() || o.Only == p.Name) {
                // A missing program costs its column and a message, not the whole run. --only must
                // match the name exactly, capitals included.
                if (fs::exists(p.Binary))
                    programs.push_back(p);
                else
                    std::fprintf(stderr, "%s: not installed, left out\n", p.Name.c_str());
            }
        std::map<std::string, std::vector<Sample>> samples;
        {
            // The inner scope ends the display before the work folder it was given is removed.
            VirtualDisplay display(work);
            std::fprintf(stderr, "display %s, %d launches each after one warm-up\n",
                         display.Name().c_str(), o.Runs);
            // Runs from 0 to Runs inclusive, so 5 runs mean 6 launches of each program; number 0
            // is the warm-up and is not stored.
            for (int run = 0; run <= o.Runs; ++run) {
                // Going through the programs inside each round spreads any drift in the machine's
                // load over them evenly.
                for (const auto& p : programs) {
                    Sample s = Measure(display, p, work, run, o.Clicks, o.FeedMB);
                    // Progress goes to stderr, which leaves stdout with just the table and its
                    // notes.
                    std::fprintf(stderr, "  %-8s %s mapped %s ms, open %s ms, rss %s KiB%s%s\n",
                                 p.Name.c_str(), run ? std::to_string(run).c_str() : "warm-up",
                                 Cell(s.MappedMs, 1).c_str(),
                                 Cell(s.HeldMs ? s.HeldMs : s.FirstOpenMs, 1).c_str(),
                                 Cell(s.RssStartKiB, 0).c_str(), s.Note.empty() ? "" : ": ",
                                 s.Note.c_str());
                    // The sample is moved away here, so it must not be used after this.
                    if (run > 0)
                        samples[p.Name].push_back(std::move(s));
                }
            }
        }
        fs::remove_all(work);

        // One column per program.
        struct Row {
            std::string Label;
            std::function<std::string(const Program&)> Value;
        };
        auto med = [&](const Program& P, auto F, int Decimals) {
            return Cell(MedianOf(samples[P.Name], F), Decimals);
        };
        // Takes the quantile within each launch and then the median across launches. With 5
        // launches the p99 shown is the middle one of five, so a single disturbed launch does not
        // decide it.
        auto perRun = [&](const Program& P, double Q) {
            return Cell(MedianOf(samples[P.Name],
                                 [Q](const Sample& S) -> std::optional<double> {
                                     if (S.ClickMs.empty())
                                         return std::nullopt;
                                     return Quantile(S.ClickMs, Q);
                                 }),
                        3);
        };
        std::map<std::string, Size> sizes;
        for (const auto& p : programs)
            sizes[p.Name] = Measure(p);
        const std::vector<Row> rows = {
            {"start-up: window mapped (ms)",
             [&](const Program& P) {
                 return med(
                     P, [](const Sample& S) { return S.MappedMs; }, 1);
             }},
            {"start-up: port open (ms)",
             [&](const Program& P) {
                 if (!P.OpensAtStart)
                     return std::string("on Open");
                 return med(
                     P, [](const Sample& S) { return S.HeldMs; }, 1);
             }},
            {"start-up: first open() seen (ms)",
             [&](const Program& P) {
                 if (!P.OpensAtStart)
                     return std::string("on Open");
                 return med(
                     P, [](const Sample& S) { return S.FirstOpenMs; }, 1);
             }},
            {"start-up: mapped and open (ms)",
             [&](const Program& P) {
                 return med(
                     P,
                     [&P](const Sample& S) -> std::optional<double> {
                         // The later of the two events counts: mapped at 90 ms and held at 120 ms
                         // gives 120. A program that opens only on request is judged by its
                         // window, and one that should have held its port but did not gives no
                         // figure.
                         if (!S.MappedMs)
                             return std::nullopt;
                         if (!P.OpensAtStart)
                             return S.MappedMs;
                         if (!S.HeldMs)
                             return std::nullopt;
                         return std::max(*S.MappedMs, *S.HeldMs);
                     },
                     1);
             }},
            {"port still held once idle",
             [&](const Program& P) {
                 if (!P.OpensAtStart)
                     return std::string("on Open");
                 std::size_t held = 0;
                 // A bool adds 0 or 1, so the cell reads, for example, "5 of 5".
                 for (const auto& x : samples[P.Name])
                     held += x.HeldAfterStart;
                 return std::to_string(held) + " of " + std::to_string(samples[P.Name].size());
             }},
            {"Open click to port held (ms)",
             [&](const Program& P) {
                 return med(
                     P, [](const Sample& S) { return S.OpenClickMs; }, 1);
             }},
            {"click to line: median (ms)", [&](const Program& P) { return perRun(P, 0.5); }},
            {"click to line: p99 (ms)", [&](const Program& P) { return perRun(P, 0.99); }},
            {"RSS after start-up (MiB)",
             [&](const Program& P) {
                 return med(
                     P,
                     [](const Sample& S) -> std::optional<double> {
                         if (!S.RssStartKiB)
                             return std::nullopt;
                         return *S.RssStartKiB / 1024;
                     },
                     1);
             }},
            {"  of it anonymous (MiB)",
             [&](const Program& P) {
                 return med(
                     P,
                     [](const Sample& S) -> std::optional<double> {
                         if (!S.AnonStartKiB)
                             return std::nullopt;
                         return *S.AnonStartKiB / 1024;
                     },
                     1);
             }},
            {"RSS after " + std::to_string(o.FeedMB) + " MB received (MiB)",
             [&](const Program& P) {
                 return med(
                     P,
                     [](const Sample& S) -> std::optional<double> {
                         if (!S.RssFedKiB)
                             return std::nullopt;
                         return *S.RssFedKiB / 1024;
                     },
                     1);
             }},
            {std::to_string(o.FeedMB) + " MB taken in (s, about)",
             [&](const Program& P) {
                 return med(
                     P, [](const Sample& S) { return S.FeedSeconds; }, 2);
             }},
            {"binary (KiB)", [&](const Program& P) { return Cell(sizes[P.Name].BinaryKiB, 0); }},
            {"installed files (KiB)",
             [&](const Program& P) { return Cell(sizes[P.Name].FilesKiB, 0); }},
            {"shared libraries (count / MiB)",
             [&](const Program& P) {
                 return std::to_string(sizes[P.Name].Libs) + " / " + Cell(sizes[P.Name].LibsMiB, 1);
             }},
            {"  beyond Qt (count / MiB)",
             [&](const Program& P) {
                 return std::to_string(sizes[P.Name].BeyondQt) + " / " +
                        Cell(sizes[P.Name].BeyondQtMiB, 1);
             }},
        };

        std::printf("\n%-36s", "");
        for (const auto& p : programs)
            std::printf("%14s", p.Name.c_str());
        std::printf("\n");
        for (const auto& r : rows) {
            std::printf("%-36s", r.Label.c_str());
            // The cells are worked out here, while printing; the rows hold only functions that
            // refer to samples and sizes, so both must stay alive until this loop is done.
            for (const auto& p : programs)
                std::printf("%14s", r.Value(p).c_str());
            std::printf("\n");
        }
        // The targets, when both programs were measured.
        auto figure = [&](const std::string& Name, auto F) -> std::optional<double> {
            // The count() test comes first because operator[] would add an empty entry for a
            // program that was not run.
            return samples.count(Name) ? MedianOf(samples[Name], F) : std::nullopt;
        };
        // Uses the later of window and port when both are known, and otherwise the window's time,
        // which may itself be empty.
        const auto startOf = [](const Sample& S) -> std::optional<double> {
            if (!S.MappedMs || !S.HeldMs)
                return S.MappedMs;
            return std::max(*S.MappedMs, *S.HeldMs);
        };
        const auto ours = figure("Tolvane", startOf);
        // CuteCom is measured by its window alone, as it opens no port at start.
        const auto theirs = figure("CuteCom", [](const Sample& S) { return S.MappedMs; });
        const auto median = figure("Tolvane", [](const Sample& S) -> std::optional<double> {
            return S.ClickMs.empty() ? std::nullopt : std::optional(Quantile(S.ClickMs, 0.5));
        });
        const auto p99 = figure("Tolvane", [](const Sample& S) -> std::optional<double> {
            return S.ClickMs.empty() ? std::nullopt : std::optional(Quantile(S.ClickMs, 0.99));
        });
        const auto rss = figure("Tolvane", [](const Sample& S) { return S.RssStartKiB; });
        const auto rssPeer = figure("CuteCom", [](const Sample& S) { return S.RssStartKiB; });
        // A value equal to the limit is met. An empty value or limit prints "not measured", and a
        // missed target does not change the exit status.
        auto check = [](const char* What, std::optional<double> A, std::optional<double> Limit) {
            if (!A || !Limit)
                std::printf("  %-44s not measured\n", What);
            else
                std::printf("  %-44s %s (%.2f against %.2f)\n", What,
                            *A <= *Limit ? "met" : "MISSED", *A, *Limit);
        };
        std::printf("\nTargets:\n");
        check("start-up <= half of CuteCom's (ms)", ours,
              theirs ? std::optional(*theirs / 2) : std::nullopt);
        check("start-up <= 150 ms", ours, 150.0);
        check("click to line median <= 1 ms", median, 1.0);
        check("click to line p99 <= 5 ms", p99, 5.0);
        // Maps an empty value to an empty value, so check() can still tell that nothing was
        // measured.
        const auto mib = [](std::optional<double> KiB) {
            return KiB ? std::optional(*KiB / 1024) : std::nullopt;
        };
        check("RSS after start-up <= CuteCom's (MiB)", mib(rss), mib(rssPeer));
        std::printf("\nMedians of %d launches each (one warm-up launch not counted); click to "
                    "line over %d clicks per launch.\n",
                    o.Runs, o.Clicks);
        for (const auto& p : programs) {
            if (!sizes[p.Name].BeyondQtNames.empty() && !p.QtLibrary.empty())
                std::printf("%s beyond Qt: %s\n", p.Name.c_str(),
                            sizes[p.Name].BeyondQtNames.c_str());
            if (!p.NoFeedReason.empty())
                std::printf("%s: no feed, it %s.\n", p.Name.c_str(), p.NoFeedReason.c_str());
            if (!p.OpensAtStart)
                std::printf("%s opens its port only on Open; its start-up is the window "
                            "alone.\n",
                            p.Name.c_str());
            // The set prints a note once however many launches gave it, in alphabetical order.
            // Notes of the warm-up appear only in the progress lines.
            std::set<std::string> notes;
            for (const auto& s : samples[p.Name])
                if (!s.Note.empty())
                    notes.insert(s.Note);
            for (const auto& n : notes)
                std::printf("%s: %s\n", p.Name.c_str(), n.c_str());
        }
    } catch (const std::exception& e) {
        // Errors thrown by the file system calls or the rig helpers end here as one line and exit
        // status 1.
        std::fprintf(stderr, "desktop_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
