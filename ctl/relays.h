// tolvanectl's relay commands: relay, all-off, all-on, mask, on, off, toggle, pulse and
// state, on the mask remembered for each port (the store the window records in too).
#pragma once

#include <cstdint>
#include <string>

#include "ctl/console.h"
#include "ctl/options.h"
#include "platform/cport/comport.h"

namespace ctl {

// Whether the command changes relays from the state they are in (on, off, toggle, pulse).
bool IsRelative(Command C);

// The state a relay change starts from: --assume, else the remembered mask while the card is
// known to hold it. Throws CommandFailed when neither is there.
std::uint8_t StartState(const Options& O, const std::string& Port);

// state: the mask remembered for the port. Throws CommandFailed when none is.
void PrintState(const cport::TComPort& Port);

// On the open port, under the line's state lock: reads the start state (StartState, for a
// relative command), sends the frame the command makes of it, and records it. Returns the
// exit status.
int ChangeRelays(cport::TComPort& Port, const Options& O, const StopSignals& Stop);

} // namespace ctl
