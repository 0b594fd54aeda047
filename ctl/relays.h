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

// The line state prints for Port holding Mask.
std::string StateLine(const std::string& Port, std::uint8_t Mask);

// Why a relative change cannot start: nothing remembered for Port.
std::string NoStateMessage(const std::string& Port);

// Adds the relays O.RelayNames names, by the names remembered for Port, to O.Mask. Throws
// CommandFailed for a name no relay of the port has.
void ResolveRelayNames(Options& O, const std::string& Port);

// state: the mask remembered for the port. Throws CommandFailed when none is.
void PrintState(const cport::TComPort& Port);

// On the open port, under the line's state lock: reads the start state (StartState, for a
// relative command), sends the frame the command makes of it, and records it. Returns the
// exit status.
int ChangeRelays(cport::TComPort& Port, const Options& O, const StopSignals& Stop);

} // namespace ctl
