// Confirmation of a relay frame on cards that cannot report their relays: spare contacts
// wired back to the port's modem inputs (CTS, DSR, RLSD, RI) show whether each relay
// followed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ctl/console.h"
#include "platform/cport/comport.h"
#include "platform/cport/portstate.h"

namespace ctl {

// Per relay 1..4 (at index n-1) the MS_*_ON bit of its input; 0: not wired back.
using InputMap = std::array<std::uint32_t, 4>;

// The map kept with a line's state, and the state with Map kept.
InputMap InputsOf(const cport::PortState& State) noexcept;
void SetInputs(cport::PortState& State, const InputMap& Map) noexcept;
// Records in State how a frame was confirmed: each relay wired back Confirmed, or
// Unconfirmed when it is in NotFollowed; the others stay Remembered.
void RecordConfirmation(cport::PortState& State, const InputMap& Map,
                        std::uint8_t NotFollowed) noexcept;

// True when Map names any input.
bool AnyInput(const InputMap& Map) noexcept;

// The relays (as a mask) whose inputs in Status disagree with Mask: an active input for a
// relay that is on, an inactive one for one that is off.
std::uint8_t Disagreeing(std::uint8_t Mask, std::uint32_t Status, const InputMap& Map) noexcept;

// Waits up to WaitMs (ms) until Port's mapped inputs show Mask, reading them about every
// millisecond and running the port's events meanwhile; a stop ends the wait early. Returns
// the relays that did not follow (0: all did). Raises what reading the inputs raises.
std::uint8_t AwaitInputs(cport::TComPort& Port, std::uint8_t Mask, const InputMap& Map,
                         long long WaitMs, const StopSignals& Stop);

// One line for the relays in Relays that did not follow: "relay 2 (DSR) did not follow the
// frame: its input stayed inactive".
std::string NotFollowedText(std::uint8_t Relays, std::uint8_t Mask, const InputMap& Map);

} // namespace ctl
