// tolvanectl cycle: a board's power off and on again through relays, then (with a console)
// proof that it came back: a line of its console that matches a pattern.
#pragma once

#include <cstdint>

#include "ctl/console.h"
#include "ctl/options.h"
#include "platform/cport/comport.h"

namespace ctl {

// cycle on the open card port: the named relays to no power for the hold, then back, then
// the console followed until a line matches or the time is up. Returns the exit status: 0
// matched (or done, without a console), 1 no match in time (or a relay wired back that did
// not follow), 130/143 stopped.
int Cycle(cport::TComPort& Card, const Options& O, const StopSignals& Stop);

} // namespace ctl
