// tolvanectl's commands on the line itself: settings, send and listen.
#pragma once

#include <optional>
#include <string>

#include "ctl/console.h"
#include "ctl/options.h"
#include "platform/cport/comport.h"

namespace ctl {

// settings: the port's settings as the command would open it, one Name=Value a line, or
// (AsJson) one object of them.
void PrintSettings(const cport::TComPort& Port, bool AsJson);

// The text of send --file: the file's bytes, or standard input's for "-". Throws
// CommandFailed.
std::string ReadText(const std::string& File);

// send: the text (with CR LF when NewLine), all of it out on the line.
void Send(cport::TComPort& Port, const std::string& Text, bool NewLine);

// listen: copies until the time is up or a stop; with Reconnect a port that goes away is
// reopened with the same settings, and the copy goes on. AwayAtOpen: the first open failed
// because the device is not there or went while it was set up; it is waited for.
void Listen(cport::TComPort& Port, const Options& O, const StopSignals& Stop,
            const std::optional<cport::EComPort>& AwayAtOpen);

} // namespace ctl
