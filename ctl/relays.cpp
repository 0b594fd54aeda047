/*
 * Works out the mask a relay command sends, sends it, and keeps the state remembered for the port
 * in step with it. Since a frame sets all relays at once, commands that change only some of them
 * start from the remembered mask or from --assume. FrameSender takes the line's lock and reads
 * that state when it is built; each Send then writes a frame, waits for the wired-back inputs and
 * records the outcome. PrintState and CheckState send no frame: one shows what is remembered, the
 * other compares it with the inputs.
 */
#include "ctl/relays.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "ctl/json.h"
#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "link/card.h"

namespace ctl {

using cport::TComPort;

namespace {

// Every relay is spelled out after the hexadecimal mask: 0 gives "0x00 1=off 2=off 3=off 4=off".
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
    // With --assume the state is not looked at, so callers may pass one whose read failed.
    // Otherwise a missing mask and an unknown one are both refused, as the relays not named would
    // be set from a guess.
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

// The state remembered for Port; throws when it cannot be read or holds no mask.
cport::PortState RememberedState(const std::string& Port) {
    const std::string name = cport::PortStateName(Port);
    cport::PortState state;
    if (const os::WinError e = cport::ReadPortState(Port, state))
        throw CommandFailed("the state remembered for " + name + " cannot be read" + ErrorText(e));
    // Callers dereference Mask without a check and rely on this throw. An Unknown state does pass;
    // PrintState reports it itself.
    if (!state.Mask)
        throw CommandFailed("no state is remembered for " + name);
    return state;
}

std::string_view StatusName(cport::Confirmation C) {
    switch (C) {
    case cport::Confirmation::Confirmed:
        return "confirmed";
    case cport::Confirmation::Unconfirmed:
        return "unconfirmed";
    default:
        return "remembered";
    }
}

} // namespace

// The commands whose frame depends on the state before it. The others carry a complete mask and
// need no earlier state.
bool IsRelative(Command C) {
    return C == Command::On || C == Command::Off || C == Command::Toggle ||
           C == Command::Pulse || C == Command::Cycle;
}

std::uint8_t StartState(const Options& O, const std::string& Port) {
    if (O.Assume)
        return *O.Assume;
    // The line's lock is not kept after this read, so the state may change before a frame is sent;
    // FrameSender reads it again under its own lock.
    cport::PortState state;
    CheckRead(Port, cport::ReadPortState(Port, state));
    return StartFrom(O, Port, state);
}

void ResolveRelayNames(Options& O, const std::string& Port) {
    cport::PortState state;
    if (const os::WinError e = cport::ReadPortState(Port, state))
        throw CommandFailed("the relay names remembered for " + cport::PortStateName(Port) +
                            " cannot be read" + ErrorText(e));
    // The names' bits are added to those already in O.Mask, so relays given by number and by name
    // combine and a repeated one does no harm. This has to run before O.Mask is used to build a
    // frame.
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

void PrintState(const TComPort& Port, bool AsJson) {
    const std::string name = cport::PortStateName(Port.Port());
    const cport::PortState state = RememberedState(Port.Port());
    const InputMap inputs = InputsOf(state);
    if (AsJson) {
        Json o;
        o["port"] = name;
        o["mask"] = *state.Mask;
        o["unknown"] = state.Unknown;
        Json relays = Json::array();
        for (int n = 1; n <= card::kRelayCount; ++n) {
            const cport::RelayRecord& r = state.Relays[n - 1];
            relays.push_back({{"relay", n},
                              {"on", (*state.Mask & card::RelayMask(n)) != 0},
                              {"name", r.Name.empty() ? Json() : Json(r.Name)},
                              {"input", inputs[n - 1] ? Json(InputName(inputs[n - 1])) : Json()},
                              {"status", StatusName(r.Status)}});
        }
        o["relays"] = relays;
        Output(JsonLine(o));
        return;
    }
    // The text form shows confirmation only when some relay has an input; the JSON form above
    // gives a status for each relay in any case.
    std::string text = StateLine(Port.Port(), *state.Mask);
    // With relays wired back: how far each relay's state is the card's.
    if (AnyInput(inputs)) {
        for (int n = 1; n <= card::kRelayCount; ++n) {
            const cport::RelayRecord& r = state.Relays[n - 1];
            text.append("relay ").append(std::to_string(n)).append(": ");
            if (!inputs[n - 1])
                text.append("remembered only (no input)");
            else
                text.append(StatusName(r.Status))
                    .append(r.Status == cport::Confirmation::Remembered ? " only" : "")
                    .append(" (")
                    .append(InputName(inputs[n - 1]))
                    .append(")");
            text.append("\n");
        }
    }
    Output(text);
    // The warning goes to standard error, so standard output holds just the state; the JSON form
    // has its "unknown" field for this.
    if (state.Unknown)
        Message("tolvanectl: the card on " + name +
                " may not hold this state: the line was lost while frames were on their way");
}

int CheckState(TComPort& Port, const Options& O, const StopSignals& Stop) {
    const std::string name = cport::PortStateName(Port.Port());
    const cport::PortState state = RememberedState(Port.Port());
    // A map given with --confirm replaces the stored one for this check and is not stored here.
    const InputMap inputs = O.Confirm ? O.ConfirmInputs : InputsOf(state);
    if (!AnyInput(inputs))
        throw CommandFailed("no relay of " + name +
                            " is wired back to an input: --confirm MAP names them");
    // Over a network port the inputs are what the server reports: its first report may take
    // a moment after the open.
    const std::uint8_t off = AwaitInputs(Port, *state.Mask, inputs, O.ConfirmWaitMs, Stop);
    Output(StateLine(Port.Port(), *state.Mask));
    if (off == 0)
        return 0;
    // Each bit set in off is a relay whose input disagrees, so the input's level is the opposite
    // of the remembered state: a relay remembered as on is reported with an inactive input.
    for (int n = 1; n <= card::kRelayCount; ++n)
        if (off & card::RelayMask(n))
            Message("tolvanectl: relay " + std::to_string(n) + " differs from the state " +
                    "remembered: its input " + std::string(InputName(inputs[n - 1])) + " is " +
                    ((*state.Mask & card::RelayMask(n)) ? "inactive" : "active"));
    return 1;
}

FrameSender::FrameSender(TComPort& Port, const Options& O, const StopSignals& Stop)
    : port_(Port), stop_(Stop), waitMs_(O.ConfirmWaitMs) {
    const os::WinError locked =
        cport::PortStateLock::Take(Port.Port(), lock_, [&] { return Stop.Requested(); });
    // A stop while waiting for the lock leaves before_ and the inputs unset, so callers must ask
    // Stopped() before using Before() or Send().
    if (locked == os::kErrorOperationAborted) {
        stopped_ = true;
        return;
    }
    if (locked != os::kErrorSuccess)
        throw CommandFailed("the state of " + cport::PortStateName(Port.Port()) +
                            " cannot be locked" + ErrorText(locked));
    cport::PortState state;
    const os::WinError read = lock_.Read(state);
    // Only a relative command without --assume needs the read to have succeeded; an absolute mask
    // can be sent whatever was remembered.
    if (IsRelative(O.Cmd)) {
        if (!O.Assume)
            CheckRead(Port.Port(), read);
        before_ = StartFrom(O, Port.Port(), state);
    }
    // Kept apart from inputs_ because "--confirm none" gives an empty map that must still be
    // stored in place of the old one.
    storeMap_ = O.Confirm;
    inputs_ = O.Confirm ? O.ConfirmInputs : InputsOf(state);
}

FrameSent FrameSender::Send(std::uint8_t Mask) {
    try {
        port_.WriteStr(card::RelayFrame(Mask));
        // Closing discards what is still queued for the line.
        port_.DrainOutput();
    } catch (...) {
        // Part of the frame may have reached the card, so the state is marked unknown and a later
        // relative command will ask for --assume. A failure to record this is passed over, so that
        // the caller gets the original exception.
        cport::PortState state;
        if (lock_.Read(state) == os::kErrorSuccess) {
            state.Unknown = true;
            lock_.Write(state);
        }
        throw;
    }
    // Taken before the wait for the inputs, so that wait counts towards a pulse: with 1000 ms
    // asked for and 300 ms spent confirming, 700 ms remain.
    FrameSent sent{Clock::now()};
    std::uint8_t off = 0;
    if (AnyInput(inputs_)) {
        off = AwaitInputs(port_, Mask, inputs_, waitMs_, stop_);
        // A wait cut short by a stop proves nothing about the relays, so it is not reported as a
        // failure to follow.
        if (off != 0 && !stop_.Requested()) {
            Message("tolvanectl: " + NotFollowedText(off, Mask, inputs_));
            sent.Followed = false;
        }
    }
    os::WinError e = os::kErrorSuccess;
    // The new mask, the map and the confirmation go into one state and are stored by a single
    // write. Without inputs or a new map, recording the mask is enough.
    if (AnyInput(inputs_) || storeMap_) {
        cport::PortState state;
        e = lock_.Read(state);
        if (e == os::kErrorSuccess) {
            state = cport::AfterFrame(state, Mask);
            if (storeMap_)
                SetInputs(state, inputs_);
            RecordConfirmation(state, inputs_, off);
            e = lock_.Write(state);
        }
    } else {
        e = cport::RecordFrame(lock_, Mask);
    }
    // Only a message, since the frame has already gone out; throwing here would also keep a pulse
    // from switching its relays back.
    if (e != os::kErrorSuccess)
        Message("tolvanectl: the mask sent to " + cport::PortStateName(port_.Port()) +
                " could not be remembered" + ErrorText(e));
    return sent;
}

int ChangeRelays(TComPort& Port, const Options& O, const StopSignals& Stop) {
    // The state is read, changed and recorded under the line's lock, so another program on
    // the same line (a network port serves several) cannot change it in between. A pulse
    // holds it until the relays are back.
    FrameSender sender(Port, O, Stop);
    if (sender.Stopped())
        return Stop.ExitStatus();
    const std::uint8_t before = sender.Before();
    int status = 0;
    ListenFormat plain(false, false);
    switch (O.Cmd) {
    case Command::Pulse: {
        // The hold counts from the frame having left; the card's answers are copied
        // meanwhile, and a stop ends the hold early, the relays still going back.
        const FrameSent on = sender.Send(before | O.Mask);
        // Relays that were on before the pulse stay on after it: before 0x01 with O.Mask 0x04
        // sends 0x05, then 0x01 again.
        const auto back = on.At + std::chrono::milliseconds(O.PulseMs);
        std::exception_ptr failure;
        // A failed write to standard output must not leave the relays switched, so it is held
        // until the second frame has been sent and raised then.
        try {
            if (CopyReceived(Port, Stop, std::nullopt, back, plain) == CopyEnd::Stopped)
                status = Stop.ExitStatus();
        } catch (const OutputFailed&) {
            failure = std::current_exception();
        }
        const FrameSent off = sender.Send(before);
        if (failure)
            std::rethrow_exception(failure);
        // The exit status of a stop takes precedence; otherwise one frame of the two not being
        // followed is enough for 1.
        if (status == 0 && !(on.Followed && off.Followed))
            status = 1;
        break;
    }
    default: {
        // Absolute commands send O.Mask as it is. For the others, with before 0x05 and O.Mask
        // 0x06, On gives 0x07, Off 0x01 and Toggle 0x03.
        std::uint8_t mask = O.Mask;
        if (O.Cmd == Command::On)
            mask = before | O.Mask;
        else if (O.Cmd == Command::Off)
            mask = before & static_cast<std::uint8_t>(~O.Mask);
        else if (O.Cmd == Command::Toggle)
            mask = before ^ O.Mask;
        if (!sender.Send(mask).Followed)
            status = 1;
        break;
    }
    }
    return status;
}

} // namespace ctl
