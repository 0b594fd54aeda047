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

// Sends one relay frame, all of it out on the line, then remembers it. Returns when the
// frame had left, before it was remembered.
Clock::time_point SendMask(TComPort& Port, std::uint8_t Mask) {
    Port.WriteStr(card::RelayFrame(Mask));
    // Closing discards what is still queued for the line.
    Port.DrainOutput();
    const Clock::time_point sent = Clock::now();
    if (!cport::RememberMask(Port.Port(), Mask))
        Message("tolvanectl: the mask sent to " + cport::PortStateName(Port.Port()) +
                " could not be remembered");
    return sent;
}

} // namespace

std::uint8_t StartState(const Options& O, const std::string& Port) {
    if (O.Assume)
        return *O.Assume;
    std::optional<std::uint8_t> mask;
    std::uint32_t error = 0;
    if (!cport::RememberedMask(Port, mask, error))
        throw CommandFailed("the state remembered for " + cport::PortStateName(Port) +
                            " cannot be read" + ErrorText(error) + "; --assume MASK gives it");
    if (!mask)
        throw CommandFailed(NoStateMessage(Port));
    return *mask;
}

void ResolveRelayNames(Options& O, const std::string& Port) {
    for (const std::string& name : O.RelayNames)
        throw UsageFailed("no relay of " + cport::PortStateName(Port) + " is named '" + name + "'");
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
    std::optional<std::uint8_t> mask;
    std::uint32_t error = 0;
    const std::string name = cport::PortStateName(Port.Port());
    if (!cport::RememberedMask(Port.Port(), mask, error))
        throw CommandFailed("the state remembered for " + name + " cannot be read" +
                            ErrorText(error));
    if (!mask)
        throw CommandFailed("no state is remembered for " + name);
    Output(StateLine(Port.Port(), *mask));
}

int ChangeRelays(TComPort& Port, const Options& O, const StopSignals& Stop, std::uint8_t Before) {
    int status = 0;
    ListenFormat plain(false, false);
    switch (O.Cmd) {
    case Command::Pulse: {
        // The hold counts from the frame having left; the card's answers are copied
        // meanwhile, and a stop ends the hold early, the relays still going back.
        const auto back = SendMask(Port, Before | O.Mask) + std::chrono::milliseconds(O.PulseMs);
        std::exception_ptr failure;
        try {
            if (CopyReceived(Port, Stop, std::nullopt, back, plain) == CopyEnd::Stopped)
                status = Stop.ExitStatus();
        } catch (const OutputFailed&) {
            failure = std::current_exception();
        }
        SendMask(Port, Before);
        if (failure)
            std::rethrow_exception(failure);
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
        SendMask(Port, mask);
        break;
    }
    }
    return status;
}

} // namespace ctl
