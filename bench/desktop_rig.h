// The rig the desktop benchmark runs on: its children, their processor time and idleness,
// a virtual X display with XTest, a fresh pty line per launch, and files' sizes and shared
// libraries. Header-only, for desktop_bench.cpp alone.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

[[noreturn]] inline void Fail(const std::string& What) {
    throw std::runtime_error(What + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int F) : fd_(F) {}
    ~Fd() { Reset(); }
    Fd(Fd&& O) noexcept : fd_(std::exchange(O.fd_, -1)) {}
    Fd& operator=(Fd&& O) noexcept {
        if (this != &O) {
            Reset();
            fd_ = std::exchange(O.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// ---- processes ----------------------------------------------------------------------------

// utime + stime of all threads, in clock ticks.
inline long CpuTicks(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

inline std::string Run(const std::string& Command) {
    std::string out;
    if (FILE* p = ::popen(Command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
          const posix_spawn_file_actions_t* Actions = nullptr) {
        std::vector<char*> argv, env;
        for (const auto& a : Argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : Env)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        if (const int rc =
                ::posix_spawnp(&pid_, argv[0], Actions, nullptr, argv.data(), env.data());
            rc != 0) {
            errno = rc;
            Fail("cannot start " + Argv[0]);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& O) noexcept : pid_(std::exchange(O.pid_, -1)) {}
    Child& operator=(Child&& O) noexcept {
        Stop();
        pid_ = std::exchange(O.pid_, -1);
        return *this;
    }

    pid_t Pid() const { return pid_; }
    bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // SIGTERM, then SIGKILL if it has not gone within 3 s.
    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the process has used no CPU time for QuietMs (ticks are 10 ms, so a shorter
// quiet period would not tell idle from busy).
inline bool WaitIdle(pid_t Pid, int QuietMs = 300, int TimeoutMs = 120000) {
    const auto until = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    long last = CpuTicks(Pid);
    auto since = Clock::now();
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long now = CpuTicks(Pid);
        if (now < 0)
            return false;
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::milliseconds(QuietMs)) {
            return true;
        }
    }
    return false;
}

// ---- X display ----------------------------------------------------------------------------

class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& Work) {
        int fds[2];
        if (::pipe(fds) != 0)
            Fail("pipe");
        Fd readEnd(fds[0]), writeEnd(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 3);
        posix_spawn_file_actions_addopen(&actions, 2, (Work / "xvfb.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        server_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                         "tcp", "-terminate"},
                        {"PATH=/usr/bin:/bin"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        writeEnd.Reset();
        std::string number;
        char c;
        while (::read(readEnd.Get(), &c, 1) == 1 && c != '\n')
            number += c;
        if (number.empty())
            Fail("Xvfb did not start (see " + (Work / "xvfb.log").string() + ")");
        name_ = ":" + number;
        // A window may go between its MapNotify and the look at its properties.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(name_.c_str());
        if (!dpy_)
            Fail("cannot open display " + name_);
        int ev, err, major, minor;
        if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor))
            Fail("the display has no XTEST");
        root_ = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        pidAtom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
        XSync(dpy_, False);
    }
    ~VirtualDisplay() {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& Name() const { return name_; }
    ::Display* X() const { return dpy_; }
    int ConnectionFd() const { return ConnectionNumber(dpy_); }

    // Handles waiting events; calls Mapped for each top-level window mapped, with the pid
    // that owns it (0 when it has none).
    void Pump(const std::function<void(Window, pid_t)>& Mapped) {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == MapNotify && e.xmap.event == root_ && !e.xmap.override_redirect)
                Mapped(e.xmap.window, WindowPid(e.xmap.window));
        }
    }

    pid_t WindowPid(Window W) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(dpy_, W, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && count == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    // Root coordinates of a point in the window's client area.
    std::pair<int, int> ToRoot(Window W, int X, int Y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy_, W, root_, X, Y, &rx, &ry, &child);
        return {rx, ry};
    }

    void MoveTo(int X, int Y) {
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), X, Y, CurrentTime);
        XSync(dpy_, False);
    }
    void Press() {
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XSync(dpy_, False);
    }
    void Release() {
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XFlush(dpy_);
    }
    void Click(Window W, int X, int Y) {
        const auto [rx, ry] = ToRoot(W, X, Y);
        MoveTo(rx, ry);
        Press();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Release();
        XSync(dpy_, False);
    }

private:
    Child server_;
    std::string name_;
    ::Display* dpy_ = nullptr;
    Window root_ = 0;
    Atom pidAtom_ = 0;
};

// ---- the line -----------------------------------------------------------------------------

// A fresh pty pair; the slave is not held here, so POLLHUP on the master tells whether the
// program has the port open, and inotify on the slave node sees every open of it.
class Line {
public:
    Line() {
        int master, slave;
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            Fail("openpty");
        master_ = Fd(master);
        ::close(slave);
        slavePath_ = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        notify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (notify_.Get() < 0 ||
            ::inotify_add_watch(notify_.Get(), slavePath_.c_str(), IN_OPEN) < 0)
            Fail("inotify on " + slavePath_);
    }

    int Master() const { return master_.Get(); }
    int Notify() const { return notify_.Get(); }
    const std::string& SlavePath() const { return slavePath_; }

    bool Held() const {
        pollfd p{master_.Get(), POLLIN, 0};
        return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }
    // True when the slave was opened since the last call.
    bool OpenedSince() {
        char buf[4096];
        bool any = false;
        while (::read(notify_.Get(), buf, sizeof buf) > 0)
            any = true;
        return any;
    }
    void Drain() {
        char buf[4096];
        while (::read(master_.Get(), buf, sizeof buf) > 0) {
        }
    }
    // Reads N bytes, waiting on poll; empty when the line stayed silent for TimeoutMs.
    std::string Read(std::size_t N, int TimeoutMs) {
        std::string got;
        while (got.size() < N) {
            pollfd p{master_.Get(), POLLIN, 0};
            if (::poll(&p, 1, TimeoutMs) <= 0 || !(p.revents & POLLIN))
                return got;
            char buf[64];
            const ssize_t n = ::read(master_.Get(), buf, std::min(sizeof buf, N - got.size()));
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Writes all of Bytes, waiting while the slave's input queue is full; false when it did
    // not drain within TimeoutMs (the program stopped reading).
    bool Write(const std::string& Bytes, int TimeoutMs) {
        std::size_t done = 0;
        while (done < Bytes.size()) {
            pollfd p{master_.Get(), POLLOUT, 0};
            const int ready = ::poll(&p, 1, TimeoutMs);
            if (ready <= 0 || (p.revents & (POLLHUP | POLLERR))) {
                errno = ready == 0 ? ETIMEDOUT : ready > 0 ? EPIPE : errno;
                return false;
            }
            const ssize_t n = ::write(master_.Get(), Bytes.data() + done,
                                      std::min<std::size_t>(4096, Bytes.size() - done));
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (errno != EAGAIN)
                return false;
            Drain(); // whatever the program answers, so it never blocks on a full line
        }
        return true;
    }

private:
    Fd master_, notify_;
    std::string slavePath_;
};

// ---- size on disk -------------------------------------------------------------------------

inline std::map<std::string, fs::path> Libraries(const fs::path& Binary) {
    std::map<std::string, fs::path> libs;
    std::istringstream out(Run("ldd '" + Binary.string() + "' 2>/dev/null"));
    std::string line;
    while (std::getline(out, line)) {
        const auto arrow = line.find("=> /");
        if (arrow == std::string::npos)
            continue;
        std::string name = line.substr(0, arrow);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(' ') + 1);
        std::string path = line.substr(arrow + 3);
        path = path.substr(0, path.find(" ("));
        libs[name] = path;
    }
    return libs;
}

inline std::uintmax_t SizeOf(const fs::path& P) {
    std::error_code ec;
    const auto n = fs::file_size(fs::canonical(P, ec), ec);
    return ec ? 0 : n;
}

} // namespace desktop
