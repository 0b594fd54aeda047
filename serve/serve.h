// tolvanectl serve: the entry from tolvanectl's main.
#pragma once

#include <span>
#include <string_view>

#include "ctl/options.h"

namespace serve {

// Runs the service with serve's arguments (those after the word) and the line options
// given before it. Returns the exit status: 0 stopped as asked, 1 a failure to start, 2 a
// usage or configuration error, 130/143 stopped by SIGINT/SIGTERM.
int RunServe(std::span<const std::string_view> Args, const ctl::LineOptions& Line);

} // namespace serve
