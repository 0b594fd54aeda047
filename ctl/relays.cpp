#include "ctl/relays.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "link/card.h"
#include "platform/cport/portstate.h"

namespace ctl {

using cport::TComPort;

namespace {

std::string DescribeMask(std::uint8_t Mask) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", Mask);
    std::string text = hex;
    for (int n = 1; n <= card::kRelayCount; ++n)
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on " " + a temporary.
        text.append(" ")
            .append(std::to_string(n))
            .append((Mask & card::RelayMask(n)) ? "=on" : "=off");
    return text;
}

// The state a relay change starts from, given the line's state: --assume, else the
// remembered mask while the card is known to hold it. Throws CommandFailed.
std::uint8_t StartFrom(const Options& O, const std::string& Port, const cport::PortState& State) {
    if (O.Assume)
        return *O.Assume;
    const std::string name = cport::PortStateName(Port);
    if (!State.Mask)
        throw CommandFailed(NoStateMessage(Port));
    if (State.Unknown)
        throw CommandFailed("the relays of the card on " + name +
                            " are unknown: the line was lost while frames were on their way, "
                            "so the card may not hold the state remembered; --assume MASK "
                            "gives it (or set all of them with mask, all-off or all-on)");
    return *State.Mask;
}

// Throws when the line's state could not be read (E not 0).
void CheckRead(const std::string& Port, os::WinError E) {
    if (E != os::kErrorSuccess)
        throw CommandFailed("the state remembered for " + cport::PortStateName(Port) +
                            " cannot be read" + ErrorText(E) + "; --assume MASK gives it");
}

// Sends one relay frame, all of it out on the line, then records it on the line held by
// Lock. Returns when the frame had left, before it was recorded. A frame that may not have
// left makes the card's state unknown.
Clock::time_point SendMask(TComPort& Port, cport::PortStateLock& Lock, std::uint8_t Mask) {
    try {
        Port.WriteStr(card::RelayFrame(Mask));
        // Closing discards what is still queued for the line.
        Port.DrainOutput();
    } catch (...) {
        cport::PortState state;
        if (Lock.Read(state) == os::kErrorSuccess) {
            state.Unknown = true;
            Lock.Write(state);
        }
        throw;
    }
    const Clock::time_point sent = Clock::now();
    if (const os::WinError e = cport::RecordFrame(Lock, Mask))
        Message("tolvanectl: the mask sent to " + cport::PortStateName(Port.Port()) +
                " could not be remembered" + ErrorText(e));
    return sent;
}

} // namespace

bool IsRelative(Command C) {
    return C == Command::On || C == Command::Off || C == Command::Toggle || C == Command::Pulse;
}

std::uint8_t StartState(const Options& O, const std::string& Port) {
    if (O.Assume)
        return *O.Assume;
    cport::PortState state;
    CheckRead(Port, cport::ReadPortState(Port, state));
    return StartFrom(O, Port, state);
}

void ResolveRelayNames(Options& O, const std::string& Port) {
    cport::PortState state;
    if (const os::WinError e = cport::ReadPortState(Port, state))
        throw CommandFailed("the relay names remembered for " + cport::PortStateName(Port) +
                            " cannot be read" + ErrorText(e));
    for (const std::string& name : O.RelayNames) {
        const auto n = cport::RelayByName(state, name);
        if (!n)
            throw UsageFailed("no relay of " + cport::PortStateName(Port) + " is named '" + name +
                              "'");
        O.Mask |= card::RelayMask(*n);
    }
}

std::string NoStateMessage(const std::string& Port) {
    return "no state is remembered for " + cport::PortStateName(Port) +
           ", so the other relays are unknown: --assume MASK gives it (or set all of them once "
           "with mask, all-off or all-on)";
}

std::string StateLine(const std::string& Port, std::uint8_t Mask) {
    return cport::PortStateName(Port) + " " + DescribeMask(Mask) + "\n";
}

void PrintState(const TComPort& Port) {
    const std::string name = cport::PortStateName(Port.Port());
    cport::PortState state;
    if (const os::WinError e = cport::ReadPortState(Port.Port(), state))
        throw CommandFailed("the state remembered for " + name + " cannot be read" + ErrorText(e));
    if (!state.Mask)
        throw CommandFailed("no state is remembered for " + name);
    Output(StateLine(Port.Port(), *state.Mask));
    if (state.Unknown)
        Message("tolvanectl: the card on " + name +
                " may not hold this state: the line was lost while frames were on their way");
}

int ChangeRelays(TComPort& Port, const Options& O, const StopSignals& Stop) {
    // The port is ours now: the state is read, changed and recorded under the line's lock,
    // so another program on the same line (a network port serves several) cannot change it
    // in between. A pulse holds it until the relays are back.
    cport::PortStateLock lock;
    const os::WinError locked =
        cport::PortStateLock::Take(Port.Port(), lock, [&] { return Stop.Requested(); });
    if (locked == os::kErrorOperationAborted)
        return Stop.ExitStatus();
    if (locked != os::kErrorSuccess)
        throw CommandFailed("the state of " + cport::PortStateName(Port.Port()) +
                            " cannot be locked" + ErrorText(locked));
    std::uint8_t before = 0;
    if (IsRelative(O.Cmd)) {
        cport::PortState state;
        if (!O.Assume)
            CheckRead(Port.Port(), lock.Read(state));
        before = StartFrom(O, Port.Port(), state);
    }
    int status = 0;
    ListenFormat plain(false, false);
    switch (O.Cmd) {
    case Command::Pulse: {
        // The hold counts from the frame having left; the card's answers are copied
        // meanwhile, and a stop ends the hold early, the relays still going back.
        const auto back =
            SendMask(Port, lock, before | O.Mask) + std::chrono::milliseconds(O.PulseMs);
        std::exception_ptr failure;
        try {
            if (CopyReceived(Port, Stop, std::nullopt, back, plain) == CopyEnd::Stopped)
                status = Stop.ExitStatus();
        } catch (const OutputFailed&) {
            failure = std::current_exception();
        }
        SendMask(Port, lock, before);
        if (failure)
            std::rethrow_exception(failure);
        break;
    }
    default: {
        std::uint8_t mask = O.Mask;
        if (O.Cmd == Command::On)
            mask = before | O.Mask;
        else if (O.Cmd == Command::Off)
            mask = before & static_cast<std::uint8_t>(~O.Mask);
        else if (O.Cmd == Command::Toggle)
            mask = before ^ O.Mask;
        SendMask(Port, lock, mask);
        break;
    }
    }
    return status;
}

} // namespace ctl
