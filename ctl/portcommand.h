// What tolvanectl's commands that open the card's port share: the settings they open it
// with, the open itself, and running the port's events while the card's answers are copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ctl/console.h"
#include "ctl/listenformat.h"
#include "ctl/options.h"
#include "platform/cport/comport.h"
#include "platform/os/winerror.h"

namespace ctl {

using Clock = std::chrono::steady_clock;

// A failure of the command itself (not of the port): the message as it is, exit status 1.
// An empty message has been said already.
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that turns out wrong only once the port's relay names are known (a name no
// relay has): the message, exit status 2 as for any usage error.
class UsageFailed : public CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// " (win error code: E)", as the port's messages end.
std::string ErrorText(os::WinError E);

// Runs the queue (the port's events) until Until, or until a stop is requested.
void WaitUntil(Clock::time_point Until, const StopSignals& Stop);

// How a copy of the card's answer ended.
enum class CopyEnd { Quiet, Time, Stopped, Matched };

// Looks at each piece of what was received once it is written out; true ends the copy.
using CopyWatch = std::function<bool(std::string_view Bytes)>;

// Copies what the card sends through Sink, running the port's events on this thread, until
// the line has been quiet for QuietMs (each arrival starts the wait again), until End,
// until Watch says so, or until a stop is requested, whichever comes first. What was
// received before the end is all written out. A port failure is raised, after what came
// before it.
CopyEnd CopyReceived(cport::TComPort& Port, const StopSignals& Stop,
                     std::optional<long long> QuietMs, std::optional<Clock::time_point> End,
                     ListenFormat& Sink, const CopyWatch& Watch = {});

// The settings a command uses: the window's start-up ones, the stored ones over them when a
// port is stored, then those given on the command line. Throws CommandFailed.
void Configure(cport::TComPort& Port, const LineOptions& L);

// Opens the port; a port the user may not open gets a second line saying how to fix it.
void OpenPort(cport::TComPort& Port);

} // namespace ctl
