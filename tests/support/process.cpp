/*
 * Runs a child program with its output and error going into two pipes, and collects each in a
 * string of its own. Pump does all the reading: ReadUntil calls it in short rounds against a
 * deadline, Wait calls it until both streams end and then reaps the child. A descriptor of -1
 * marks a stream that is closed, and a negative status_ a child not yet reaped, which the
 * destructor then kills. RunToEnd puts the whole cycle into one call.
 */
#include "support/process.h"
#include "support/child.h"
#include "support/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace ctltest {

namespace {

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void Fail(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

using Clock = std::chrono::steady_clock;

} // namespace

Process::Process(const std::string& Program, const std::vector<std::string>& Args,
                 const std::vector<std::string>& Unset) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of other children; a write end left open in one would
    // keep the stream from ending. The copies dup2 makes at 1 and 2 lose the flag and stay open in
    // this child.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        Fail("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool drop = false;
        // With HOME in Unset, "HOME=/root" is dropped but "HOMEDIR=/x" stays, as the character
        // after the name must be '='.
        for (const std::string& name : Unset)
            drop = drop || (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                            entry[name.size()] == '=');
        if (!drop)
            env.emplace_back(entry);
    }
    // These arrays point into the strings of env and args, so both vectors must be complete before
    // the pointers are taken: growth could move the strings.
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = Args;
    args.insert(args.begin(), Program);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal dispositions and nothing blocked, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Program is used as a path as it stands; PATH is not searched.
    const int r = ::posix_spawn(&pid_, Program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (r != 0) {
        // posix_spawn returns its error, while Fail reads errno.
        errno = r;
        Fail("posix_spawn");
    }
}

Process::~Process() {
    if (status_ < 0)
        support::KillAndReap(pid_);
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

// A round that times out with the streams still open returns true, so the caller has to keep its
// own deadline.
bool Process::Pump(int TimeoutMs) {
    pollfd p[2];
    int n = 0;
    if (outFd_ >= 0)
        p[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0)
        p[n++] = {errFd_, POLLIN, 0};
    if (n == 0)
        return false;
    const int r = ::poll(p, static_cast<nfds_t>(n), TimeoutMs);
    // An interrupted poll counts as a round without data; the loop below is skipped because
    // revents then means nothing.
    if (r < 0 && errno != EINTR)
        Fail("poll");
    for (int i = 0; i < n && r > 0; ++i) {
        // A hang-up also leads to a read: output left in the pipe comes first, and only a read of
        // 0 closes the stream.
        if (!p[i].revents)
            continue;
        char buf[4096];
        const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
        const bool isOut = p[i].fd == outFd_;
        if (got > 0) {
            (isOut ? out_ : err_).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(p[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Process::ReadUntil(const std::function<bool(const std::string&)>& Done, int TimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done(out_)) {
        // With 200 ms left a round lasts at most 5 ms, with 3 ms left at most 3. Done is asked
        // once more at the end, since the last round may have brought what it looks for.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Short rounds: Done may look at more than the output (the line, a file).
        if (left.count() <= 0 || !Pump(static_cast<int>(std::min<long long>(left.count(), 5))))
            return Done(out_);
    }
    return true;
}

// The result is kept in status_, so a second call returns it at once and does not wait on a pid
// already reaped.
int Process::Wait(int TimeoutMs) {
    if (status_ >= 0)
        return status_;
    // A child that does not end in time is killed: the test then fails instead of hanging.
    {
        const pid_t pid = pid_;
        support::Watchdog guard(std::chrono::milliseconds(TimeoutMs),
                                [pid] { ::kill(pid, SIGKILL); });
        // Both pipes are drained before waiting for the exit: a child blocked on a full pipe would
        // never get there.
        while (Pump(-1)) {
        }
        // Waited for but not reaped while the guard may still fire: its pid stays ours.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }
    // The guard's scope has ended, so the pid can now be given up.
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

void Process::Signal(int Sig) {
    ::kill(pid_, Sig);
}

Result RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                const std::vector<std::string>& Unset) {
    // Taken before the spawn, so Took includes starting the program.
    const auto start = Clock::now();
    Process p(Program, Args, Unset);
    const int status = p.Wait();
    return {status, p.Out(), p.Err(),
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

} // namespace ctltest
