// Following a port as listen --reconnect and cycle's console do: what it sends is copied out,
// and a port that goes away, or is not there yet, is waited for and taken up again under its
// name with the same settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ctl/console.h"
#include "ctl/listenformat.h"
#include "ctl/portcommand.h"
#include "ctl/reopenpause.h"
#include "platform/cport/comport.h"

namespace ctl {

class PortFollower {
public:
    // Port: the port to follow, open or not (Away says why not). Reconnect: a port that
    // goes away is waited for; without it the loss is raised.
    PortFollower(cport::TComPort& Port, const StopSignals& Stop, ListenFormat& Sink,
                 bool Reconnect);

    // The first open failed because the device is not there (kErrorFileNotFound) or went
    // while the open set it up (kErrorIoDevice): says so once, and the next Run waits for it.
    void StartAway(const cport::EComPort& Why);

    // Copies until End, a stop, or Watch; a port that goes away meanwhile is reopened (a
    // local device as soon as it is back, a server with a growing pause). Returns Time also
    // when End passed while the port was away.
    CopyEnd Run(std::optional<Clock::time_point> End, const CopyWatch& Watch = {});

    // Writes the end of the output (the hex dump's last offset).
    void Finish();

private:
    void Say(const std::string& Event, const std::string& Text, const std::string& Error = {});
    void Reopen(std::optional<Clock::time_point> End);

    cport::TComPort& port_;
    const StopSignals& stop_;
    ListenFormat& sink_;
    bool reconnect_;
    std::string name_;
    bool away_ = false;
    ReopenPause pause_;
};

} // namespace ctl
