// tolvanectl's relay commands: relay, all-off, all-on, mask, on, off, toggle, pulse and
// state (cycle has a file of its own), on the state remembered for each line (the store the
// window records in too).
#pragma once

#include <cstdint>
#include <string>

#include "ctl/confirm.h"
#include "ctl/console.h"
#include "ctl/options.h"
#include "ctl/portcommand.h"
#include "platform/cport/comport.h"
#include "platform/cport/portstate.h"

namespace ctl {

// Whether the command changes relays from the state they are in (on, off, toggle, pulse,
// cycle).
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

// state: the mask remembered for the port and how far each relay is confirmed (AsJson: as
// one object). Throws CommandFailed when none is.
void PrintState(const cport::TComPort& Port, bool AsJson);

// state --check on the open port: the relays' inputs read and compared with the remembered
// state. Returns the exit status (1 when a relay wired back differs, naming it).
int CheckState(cport::TComPort& Port, const Options& O, const StopSignals& Stop);

// What became of a relay frame.
struct FrameSent {
    Clock::time_point At; // when it had left, before it was recorded
    bool Followed = true; // every relay wired back showed its new state in time
};

// Sends relay frames on the open port under the line's state lock (taken once the port is
// ours, so the state read is the one the frames change): each is recorded, and where relays
// are wired back to inputs (--confirm, or the map kept with the state) waited for until
// they follow; the record says which did.
class FrameSender {
public:
    // Takes the lock and reads the state (the start state for a relative command). Throws
    // CommandFailed; a stop while waiting for the lock leaves Stopped() set.
    FrameSender(cport::TComPort& Port, const Options& O, const StopSignals& Stop);

    bool Stopped() const noexcept { return stopped_; }
    std::uint8_t Before() const noexcept { return before_; }

    // Sends Mask, all of it out on the line, confirms and records it. A frame that may not
    // have left makes the card's state unknown.
    FrameSent Send(std::uint8_t Mask);

    // Gives the lock up: no more frames.
    void Release() noexcept { lock_.Release(); }

private:
    cport::TComPort& port_;
    const StopSignals& stop_;
    cport::PortStateLock lock_;
    InputMap inputs_{};
    bool storeMap_ = false;
    long long waitMs_;
    std::uint8_t before_ = 0;
    bool stopped_ = false;
};

// On the open port: the frames the command makes (FrameSender). Returns the exit status.
int ChangeRelays(cport::TComPort& Port, const Options& O, const StopSignals& Stop);

} // namespace ctl
