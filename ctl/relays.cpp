#include "ctl/relays.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "ctl/confirm.h"
#include "ctl/json.h"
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

} // namespace

FrameSent SendRelayFrame(TComPort& Port, std::uint8_t Mask, const Options& O,
                         const StopSignals& Stop) {
    Port.WriteStr(card::RelayFrame(Mask));
    // Closing discards what is still queued for the line.
    Port.DrainOutput();
    FrameSent sent{Clock::now()};
    if (!cport::RememberMask(Port.Port(), Mask))
        Message("tolvanectl: the mask sent to " + cport::PortStateName(Port.Port()) +
                " could not be remembered");
    const InputMap inputs = O.ConfirmInputs;
    if (AnyInput(inputs)) {
        const std::uint8_t off = AwaitInputs(Port, Mask, inputs, O.ConfirmWaitMs, Stop);
        if (off != 0 && !Stop.Requested()) {
            Message("tolvanectl: " + NotFollowedText(off, Mask, inputs));
            sent.Followed = false;
        }
    }
    return sent;
}

std::uint8_t StartState(const Options& O, const std::string& Port) {
    if (O.Assume)
        return *O.Assume;
    std::optional<std::uint8_t> mask;
    std::uint32_t error = 0;
    if (!cport::RememberedMask(Port, mask, error))
        throw CommandFailed("the state remembered for " + cport::PortStateName(Port) +
                            " cannot be read" + ErrorText(error) + "; --assume MASK gives it");
    if (!mask)
        throw CommandFailed("no state is remembered for " + cport::PortStateName(Port) +
                            ", so the other relays are unknown: --assume MASK gives it (or "
                            "set all of them once with mask, all-off or all-on)");
    return *mask;
}

void PrintState(const TComPort& Port, bool AsJson) {
    std::optional<std::uint8_t> mask;
    std::uint32_t error = 0;
    const std::string name = cport::PortStateName(Port.Port());
    if (!cport::RememberedMask(Port.Port(), mask, error))
        throw CommandFailed("the state remembered for " + name + " cannot be read" +
                            ErrorText(error));
    if (!mask)
        throw CommandFailed("no state is remembered for " + name);
    if (!AsJson) {
        Output(name + " " + DescribeMask(*mask) + "\n");
        return;
    }
    Json o;
    o["port"] = name;
    o["mask"] = *mask;
    Json relays = Json::array();
    for (int n = 1; n <= card::kRelayCount; ++n)
        relays.push_back({{"relay", n}, {"on", (*mask & card::RelayMask(n)) != 0}});
    o["relays"] = relays;
    Output(JsonLine(o));
}

int ChangeRelays(TComPort& Port, const Options& O, const StopSignals& Stop, std::uint8_t Before) {
    int status = 0;
    ListenFormat plain(false, false);
    switch (O.Cmd) {
    case Command::Pulse: {
        // The hold counts from the frame having left; the card's answers are copied
        // meanwhile, and a stop ends the hold early, the relays still going back.
        const FrameSent on = SendRelayFrame(Port, Before | O.Mask, O, Stop);
        const auto back = on.At + std::chrono::milliseconds(O.PulseMs);
        std::exception_ptr failure;
        try {
            if (CopyReceived(Port, Stop, std::nullopt, back, plain) == CopyEnd::Stopped)
                status = Stop.ExitStatus();
        } catch (const OutputFailed&) {
            failure = std::current_exception();
        }
        const FrameSent off = SendRelayFrame(Port, Before, O, Stop);
        if (failure)
            std::rethrow_exception(failure);
        if (status == 0 && !(on.Followed && off.Followed))
            status = 1;
        break;
    }
    default: {
        std::uint8_t mask = O.Mask;
        if (O.Cmd == Command::On)
            mask = Before | O.Mask;
        else if (O.Cmd == Command::Off)
            mask = Before & static_cast<std::uint8_t>(~O.Mask);
        else if (O.Cmd == Command::Toggle)
            mask = Before ^ O.Mask;
        if (!SendRelayFrame(Port, mask, O, Stop).Followed)
            status = 1;
        break;
    }
    }
    return status;
}

} // namespace ctl
