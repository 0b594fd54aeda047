// tolvanectl's commands, on the port object, device map and stored settings the window uses.
#pragma once

#include "ctl/console.h"
#include "ctl/options.h"

namespace ctl {

// Runs the command; returns the exit status (0 done). A port or settings failure raises
// cport::EComPort with the text the window's error box would show.
int RunCommand(const Options& O, const StopSignals& Stop);

} // namespace ctl
