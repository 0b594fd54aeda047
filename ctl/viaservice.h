// tolvanectl's relay commands on a port that tolvanectl serve holds: sent through the
// service's local socket (serve/socket.h), so they reach the card instead of failing on a
// port that is taken, with the output and exit status they have when run here.
#pragma once

#include <optional>
#include <string>

#include "ctl/console.h"
#include "ctl/options.h"

namespace ctl {

// Runs the relay command O through the service serving Port's line; none when no service
// answers for it (the command then runs here).
std::optional<int> ThroughService(const Options& O, const std::string& Port,
                                  const StopSignals& Stop);

} // namespace ctl
