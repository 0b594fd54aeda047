// tolvanectl's commands, on the port object, device map and stored settings the window uses.
#pragma once

#include <span>
#include <string_view>

#include "ctl/console.h"
#include "ctl/options.h"

namespace ctl {

// Runs the command; returns the exit status (0 done). A port or settings failure raises
// cport::EComPort with the text the window's error box would show.
int RunCommand(const Options& O, const StopSignals& Stop);

// serve: the card as a service (Linux; serve/). Args are those after the word, Line the
// options before it. Returns the exit status.
int Serve(const LineOptions& Line, std::span<const std::string_view> Args);

} // namespace ctl
