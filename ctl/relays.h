// tolvanectl's relay commands: relay, all-off, all-on, mask, on, off, toggle, pulse and
// state (cycle has a file of its own), on the mask remembered for each port (the store the window records in too).
#pragma once

#include <cstdint>
#include <string>

#include "ctl/console.h"
#include "ctl/options.h"
#include "ctl/portcommand.h"
#include "platform/cport/comport.h"

namespace ctl {

// The state a relay change starts from: --assume, else the remembered mask. Throws
// CommandFailed when neither is there.
std::uint8_t StartState(const Options& O, const std::string& Port);

// state: the mask remembered for the port (AsJson: as one object). Throws CommandFailed
// when none is.
void PrintState(const cport::TComPort& Port, bool AsJson);

// What became of a relay frame.
struct FrameSent {
    Clock::time_point At; // when it had left, before it was remembered
    bool Followed = true; // every relay wired back showed its new state in time
};

// Sends one relay frame, all of it out on the line, remembers it, and with relays wired back
// to inputs (--confirm) waits until they follow, saying which did not.
FrameSent SendRelayFrame(cport::TComPort& Port, std::uint8_t Mask, const Options& O,
                         const StopSignals& Stop);

// Sends the frame the command makes of Before (the start state; unused by the commands that
// set every relay) on the open port, and remembers it. Returns the exit status.
int ChangeRelays(cport::TComPort& Port, const Options& O, const StopSignals& Stop,
                 std::uint8_t Before);

} // namespace ctl
