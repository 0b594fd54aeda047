// A child process of the test (tolvanectl, the simulated card) with its standard output and
// error read through pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ctltest {

class Process {
public:
    // Starts Program with Args; Unset names environment variables the child goes without.
    Process(const std::string& Program, const std::vector<std::string>& Args,
            const std::vector<std::string>& Unset = {});
    ~Process(); // kills a child still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads the child's output until Done holds or the child's output ends; false when Done
    // did not hold within TimeoutMs (a guard against a hang, not a measure).
    bool ReadUntil(const std::function<bool(const std::string& Out)>& Done, int TimeoutMs = 10000);
    // Reads both streams to their end and waits for the child; returns the exit status, or
    // 128 + the signal that ended it.
    int Wait(int TimeoutMs = 20000);
    void Signal(int Sig);

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    pid_t Pid() const { return pid_; }

private:
    bool Pump(int TimeoutMs); // one poll round; false when both streams have ended
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    int status_ = -1;
};

// Runs Program to its end.
struct Result {
    int Status;
    std::string Out, Err;
    std::chrono::milliseconds Took;
};
Result RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                const std::vector<std::string>& Unset = {});

// The lines tolvanectl adds under a port's failure on Linux, in plain words.
inline constexpr const char* kNoSuchPortWords =
    "tolvanectl: there is no such port: no device or network port is behind that name "
    "(tolvanectl ports lists those present)\n";
inline constexpr const char* kHeldPortWords =
    "tolvanectl: another program holds the port (one program at a time may have it open)\n";
inline constexpr const char* kGoneWords =
    "tolvanectl: the device has gone: it was unplugged, or the line to it was lost\n";

} // namespace ctltest
