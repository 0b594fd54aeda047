// relaycard: a simulated four-relay card on a pty, linked as a COM name in the prefix.
//
//   relaycard [--port comN] [--prefix DIR] [--log FILE] [--verbose]
//   relaycard --help | --version
//
// Installed as tolvane-relaycard; it names itself as it was started.
//
// Frames: 0x43 ('C') at the start of a line, then a mask byte; bit n-1 is relay n, and the
// card sets all four relays to the mask. Each frame is answered "OK C <mask> relays 0100".
// Any other line (ending in LF, CR LF allowed) is answered "ECHO <line>". Every change of
// the relays is printed as one line; "ready <link>" is printed once the link exists.
//
// In a Wine prefix the link alone is not enough: Wine lists its serial ports (what a
// Windows program finds under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) from the ports its mount
// manager made when the wineserver started, and makes them from HKLM\Software\Wine\Ports.
// So there the card also registers its port in both, through `wine reg`, and takes both
// entries out again when it stops.
// The card decodes the frame on its own, from the card's description above, and shares no
// code with the program's encoding of it (link/card.h): it is the independent judge the tests
// hold the program's frames against, so a mistake in that encoding cannot agree with itself.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os/ascii.h"
#include "platform/os/fd_posix.h"
#include "platform/os/prefix.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string Port = "com3";
    fs::path Prefix;
    std::string LogFile;
    bool Verbose = false;
};

// The name it was started by: relaycard in the build folder, tolvane-relaycard installed.
std::string ProgramName(const char* Argv0) {
    const std::string name = Argv0 ? fs::path(Argv0).filename().string() : "";
    return name.empty() ? "tolvane-relaycard" : name;
}

std::string UsageLine(const std::string& Name) {
    return "usage: " + Name + " [--port comN] [--prefix DIR] [--log FILE] [--verbose]\n";
}

int Usage(const std::string& Name) {
    std::fputs((UsageLine(Name) + "(" + Name + " --help tells more)\n").c_str(), stderr);
    return 2;
}

int Help(const std::string& Name) {
    const std::string text =
        UsageLine(Name) +
        "A simulated four-relay card on a pseudo-terminal, linked as a COM name in Tolvane's\n"
        "prefix, for trying tolvane and tolvanectl without a card. Ctrl-C stops it and removes\n"
        "its link.\n"
        "\n"
        "  --port comN     the COM name to link (com3)\n"
        "  --prefix DIR    the prefix to link it in ($XDG_DATA_HOME/tolvane)\n"
        "  --log FILE      append every byte received to FILE\n"
        "  --verbose       print every batch of bytes received, in hexadecimal\n"
        "  --help          print this and exit\n"
        "  --version       print the version and exit\n";
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

bool ParseArgs(int argc, char** argv, Options& O) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--verbose") {
            O.Verbose = true;
        } else if (a == "--port" && hasValue) {
            O.Port = os::AsciiLowered(argv[++i]);
        } else if (a == "--prefix" && hasValue) {
            O.Prefix = argv[++i];
        } else if (a == "--log" && hasValue) {
            O.LogFile = argv[++i];
        } else {
            return false;
        }
    }
    if (O.Port.size() < 4 || O.Port.compare(0, 3, "com") != 0 ||
        O.Port.find_first_not_of("0123456789", 3) != std::string::npos)
        return false;
    if (O.Prefix.empty())
        O.Prefix = os::PrefixDir();
    return true;
}

// A link left behind by an earlier card that died: a dangling link into /dev/pts.
bool IsOurDeadLink(const fs::path& Link) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(Link, ec)))
        return false;
    const fs::path target = fs::read_symlink(Link, ec);
    return !ec && target.string().rfind("/dev/pts/", 0) == 0 && !fs::exists(target, ec);
}

// Whether Dir is a Wine prefix: its system.reg is Wine's own registry file.
bool IsWinePrefix(const fs::path& Dir) {
    std::ifstream in(Dir / "system.reg");
    std::string first;
    return std::getline(in, first) && first.rfind("WINE REGISTRY", 0) == 0;
}

// Runs "wine reg ARGS..." in Prefix and waits for it; no shell is involved. False when wine
// cannot be started or the command fails.
bool WineReg(const fs::path& Prefix, std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"wine", "reg"});
    std::vector<char*> argv;
    for (std::string& a : Args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (v.rfind("WINEPREFIX=", 0) != 0 && v.rfind("WINEDEBUG=", 0) != 0)
            envText.emplace_back(v);
    }
    envText.push_back("WINEPREFIX=" + fs::absolute(Prefix).string());
    envText.push_back("WINEDEBUG=-all");
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none); // the card blocks the stop signals; wine must not
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "wine", &files, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The port's entries in a Wine prefix's registry: Wine's own port list, read when its
// wineserver starts, and the serial device map of the wineserver running now (which goes
// with it). Wine names COMn's device \Device\Serial<n-1>.
class WinePort {
public:
    WinePort(fs::path Prefix, const std::string& Port, const std::string& Device)
        : prefix_(std::move(Prefix)), name_(os::AsciiUppered(Port)),
          device_("\\Device\\Serial" + std::to_string(std::stoul(Port.substr(3)) - 1)) {
        registered_ = WineReg(prefix_, {"add", kPorts, "/v", name_, "/d", Device, "/f"}) &&
                      WineReg(prefix_, {"add", kSerialComm, "/v", device_, "/d", name_, "/f"});
    }
    // Wine's list first: a wineserver that starts for these commands makes its ports, and
    // their links, from it.
    ~WinePort() {
        WineReg(prefix_, {"delete", kPorts, "/v", name_, "/f"});
        WineReg(prefix_, {"delete", kSerialComm, "/v", device_, "/f"});
    }
    WinePort(const WinePort&) = delete;
    WinePort& operator=(const WinePort&) = delete;
    bool Registered() const { return registered_; }

private:
    static constexpr const char* kPorts = "HKLM\\Software\\Wine\\Ports";
    static constexpr const char* kSerialComm = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
    fs::path prefix_;
    std::string name_;
    std::string device_;
    bool registered_ = false;
};

void WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t n = ::write(Fd, Data.data(), Data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody reads the line: the answer is lost, as on a real line
        Data.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Card {
public:
    Card(int Master, std::FILE* Log, bool Verbose)
        : master_(Master), log_(Log), verbose_(Verbose) {}

    void Receive(const unsigned char* Data, std::size_t Size) {
        if (log_) {
            std::fwrite(Data, 1, Size, log_);
            std::fflush(log_);
        }
        if (verbose_) {
            std::printf("rx:");
            for (std::size_t i = 0; i < Size; ++i)
                std::printf(" %02X", Data[i]);
            std::printf("\n");
            std::fflush(stdout);
        }
        for (std::size_t i = 0; i < Size; ++i)
            Byte(Data[i]);
    }

private:
    void Byte(unsigned char B) {
        if (expectMask_) {
            expectMask_ = false;
            Frame(B);
        } else if (B == 0x43 && line_.empty()) {
            expectMask_ = true;
        } else if (B == '\n') {
            if (!line_.empty() && line_.back() == '\r')
                line_.pop_back();
            WriteAll(master_, "ECHO " + line_ + "\r\n");
            line_.clear();
        } else {
            line_.push_back(static_cast<char>(B));
        }
    }

    void Frame(unsigned char Mask) {
        const unsigned relays = Mask & 0x0F;
        char bits[5];
        for (int n = 0; n < 4; ++n)
            bits[n] = (relays >> n) & 1 ? '1' : '0';
        bits[4] = 0;
        char answer[40];
        std::snprintf(answer, sizeof answer, "OK C %02X relays %s\r\n", Mask, bits);
        WriteAll(master_, answer);
        if (relays == relays_)
            return;
        relays_ = relays;
        std::printf("relays:");
        for (int n = 0; n < 4; ++n)
            std::printf(" %d=%s", n + 1, (relays >> n) & 1 ? "on" : "off");
        std::printf("\n");
        std::fflush(stdout);
    }

    int master_;
    std::FILE* log_;
    bool verbose_;
    bool expectMask_ = false;
    std::string line_;
    unsigned relays_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    if (argc == 2 && std::string_view(argv[1]) == "--help")
        return Help(name);
    if (argc == 2 && std::string_view(argv[1]) == "--version")
        return std::printf("%s %s\n", name.c_str(), TOLVANE_VERSION) > 0 && std::fflush(stdout) == 0
                   ? 0
                   : 1;
    Options opt;
    if (!ParseArgs(argc, argv, opt))
        return Usage(name);

    // Signals arrive through a descriptor, so the loop below ends cleanly and removes the link.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const os::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
    const int sigFd = signalFd.Get();

    // The card keeps its own slave descriptor open, so the master never sees EIO while the
    // program closes and reopens the port. It never reads from it.
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    if (sigFd < 0 || ::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        std::perror("relaycard: openpty");
        return 1;
    }
    const os::UniqueFd masterFd(master), slaveFd(slave);
    // Neither end goes to the programs the card starts (wine reg, and the wineserver that
    // starts): a master held there would outlive the card, and the port would never see its
    // device go.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string slavePath = ::ttyname(slave);

    const fs::path link = opt.Prefix / "dosdevices" / opt.Port;
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    if (fs::exists(fs::symlink_status(link, ec))) {
        if (!IsOurDeadLink(link)) {
            std::fprintf(stderr, "relaycard: %s exists; not replacing it\n", link.c_str());
            return 1;
        }
        fs::remove(link, ec);
    }
    fs::create_symlink(slavePath, link, ec);
    if (ec) {
        std::fprintf(stderr, "relaycard: %s: %s\n", link.c_str(), ec.message().c_str());
        return 1;
    }

    std::FILE* log = nullptr;
    if (!opt.LogFile.empty() && !(log = std::fopen(opt.LogFile.c_str(), "ab"))) {
        std::perror("relaycard: log");
        fs::remove(link, ec);
        return 1;
    }

    std::optional<WinePort> winePort;
    if (IsWinePrefix(opt.Prefix)) {
        winePort.emplace(opt.Prefix, opt.Port, slavePath);
        if (!winePort->Registered())
            std::fprintf(stderr, "relaycard: could not register %s in the Wine prefix's "
                                 "registry (is wine installed?); Wine programs may not list it\n",
                         opt.Port.c_str());
    }

    std::printf("ready %s\n", link.c_str());
    std::fflush(stdout);

    Card card(master, log, opt.Verbose);
    int status = 0;
    for (;;) {
        pollfd p[2] = {{master, POLLIN, 0}, {sigFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("relaycard: poll");
            status = 1;
            break;
        }
        if (p[1].revents & POLLIN)
            break;
        if (p[0].revents & POLLIN) {
            unsigned char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                card.Receive(buf, static_cast<std::size_t>(n));
        }
    }

    // Out of Wine's registry before the link goes, so that Wine makes no new link to it.
    winePort.reset();
    // Remove the link only while it is still the one this card made.
    if (fs::read_symlink(link, ec) == slavePath)
        fs::remove(link, ec);
    if (log)
        std::fclose(log);
    return status;
}
