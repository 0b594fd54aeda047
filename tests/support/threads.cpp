#include "support/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace support {

pid_t ThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

long ReadCallsSoFar() {
    // Each look reads the accounting once, and a read is counted once it is done: the looks
    // before this one are in the count.
    thread_local long looks = 0;
    const std::string path = "/proc/self/task/" + std::to_string(ThreadId()) + "/io";
    std::ifstream io(path);
    long count = -1;
    for (std::string key; io >> key;) {
        if (key == "syscr:") {
            io >> count;
            break;
        }
    }
    return count < 0 ? -1 : count - looks++;
}

const std::vector<long>& PollCalls() {
    static const std::vector<long> calls = {
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_ppoll
        SYS_ppoll,
#endif
#ifdef SYS_ppoll_time64
        SYS_ppoll_time64,
#endif
    };
    return calls;
}

const std::vector<long>& FutexCalls() {
    static const std::vector<long> calls = {
#ifdef SYS_futex
        SYS_futex,
#endif
#ifdef SYS_futex_time64
        SYS_futex_time64,
#endif
    };
    return calls;
}

bool SleepsIn(pid_t Tid, const std::vector<long>& Calls) {
    const std::string task = "/proc/self/task/" + std::to_string(Tid);
    // The state follows the command name, which may itself hold spaces and parentheses.
    std::ifstream stat(task + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    // The state letter stands two places after the last closing parenthesis: in "42 (a) b) S 1"
    // rfind passes over the one inside the name a) b and finds S, an interruptible sleep.
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S')
        return false;
    // "running" while on a processor; else the number of the system call it is in.
    std::ifstream syscall(task + "/syscall");
    long number = -1;
    if (!(syscall >> number))
        return false;
    return std::find(Calls.begin(), Calls.end(), number) != Calls.end();
}

bool WaitUntilSleepsIn(pid_t Tid, const std::vector<long>& Calls, const std::function<bool()>& Or,
                       int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!SleepsIn(Tid, Calls)) {
        // Looked at only after a failed check; an empty Or is skipped.
        if (Or && Or())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

pid_t WaitForPollOn(unsigned long Descriptors, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    const pid_t self = ThreadId();
    for (;;) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
            if (tid == self || !SleepsIn(tid, PollCalls()))
                continue;
            // The call's number, then its arguments in hex: the descriptors, then their count.
            std::ifstream syscall(task.path() / "syscall");
            long number = 0;
            std::string fds, count;
            if (syscall >> number >> fds >> count && std::stoul(count, nullptr, 16) == Descriptors)
                return tid;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        std::this_thread::yield();
    }
}

} // namespace support
