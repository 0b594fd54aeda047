#include "ctl/cycle.h"

#include <chrono>
#include <exception>
#include <optional>

#include "ctl/follow.h"
#include "ctl/json.h"
#include "ctl/linematch.h"
#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "ctl/relays.h"
#include "link/card.h"
#include "platform/cport/comstr.h"
#include "platform/os/devicemap.h"

namespace ctl {

using cport::TComPort;

namespace {

// The console's rate when none is given: what most boards' consoles run at.
constexpr cport::TBaudRate kConsoleBaud = cport::TBaudRate::br115200;

std::string DurationText(long long Ms) {
    return Ms % 1000 == 0 ? std::to_string(Ms / 1000) + "s" : std::to_string(Ms) + "ms";
}

} // namespace

namespace {

// The console's port: the card's own when both names lead to the same line, else one of its
// own at the console's rate, 8N1, no handshake.
struct ConsolePort {
    std::unique_ptr<TComPort> Own;
    TComPort* Port = nullptr;
};

ConsolePort MakeConsole(TComPort& Card, const Options& O) {
    ConsolePort c;
    const std::string& name = *O.Console;
    os::AddDevicePathPort(name);
    const auto n = os::ComPortNumber(name);
    const std::string shown = n ? "Com" + std::to_string(*n) : name;
    std::string cardLine, consoleLine;
    if (os::ResolvePort(Card.Port(), cardLine) == os::kErrorSuccess &&
        os::ResolvePort(shown, consoleLine) == os::kErrorSuccess && cardLine == consoleLine) {
        c.Port = &Card;
        return c;
    }
    c.Own = std::make_unique<TComPort>(nullptr);
    card::ApplyStartupSettings(*c.Own);
    c.Own->SetPort(shown);
    c.Own->SetBaudRate(O.ConsoleBaud ? cport::StrToBaudRate(*O.ConsoleBaud) : kConsoleBaud);
    c.Port = c.Own.get();
    return c;
}

} // namespace

int Cycle(TComPort& Card, const Options& O, const StopSignals& Stop) {
    // The line's state stays locked while the power is off, so that no other program
    // switches from a state the cycle is about to undo.
    FrameSender sender(Card, O, Stop);
    if (sender.Stopped())
        return Stop.ExitStatus();
    const std::uint8_t before = sender.Before();
    const auto notMasked = static_cast<std::uint8_t>(~O.Mask);
    // Power through the normally-open contact is the relay on; through the normally-closed
    // one, the relay off.
    const std::uint8_t powerOff = O.NormallyClosed ? before | O.Mask : before & notMasked;
    const std::uint8_t powerOn = O.NormallyClosed ? before & notMasked : before | O.Mask;

    ListenFormat plain(false, false);
    if (!O.Console) {
        const FrameSent off = sender.Send(powerOff);
        const auto back = off.At + std::chrono::milliseconds(O.OffMs);
        std::exception_ptr failure;
        int status = 0;
        try {
            if (CopyReceived(Card, Stop, std::nullopt, back, plain) == CopyEnd::Stopped)
                status = Stop.ExitStatus();
        } catch (const OutputFailed&) {
            failure = std::current_exception();
        }
        const FrameSent on = sender.Send(powerOn);
        if (failure)
            std::rethrow_exception(failure);
        if (status == 0 && !(off.Followed && on.Followed))
            status = 1;
        return status;
    }

    ConsolePort console = MakeConsole(Card, O);
    ListenFormat sink =
        O.Json ? ListenFormat(console.Port->Port()) : ListenFormat(O.Timestamps, O.HexDump);
    PortFollower follower(*console.Port, Stop, sink, true);
    if (console.Own) {
        try {
            OpenPort(*console.Own);
        } catch (const cport::EComPort& e) {
            // A console not there yet, or gone during the open, is waited for; anything
            // else (held by another program, refused settings) ends the run before a relay
            // is touched.
            if (e.WinCode() != os::kErrorFileNotFound && e.WinCode() != os::kErrorIoDevice)
                throw;
            follower.StartAway(e);
        }
        if (Stop.Requested())
            return Stop.ExitStatus();
    }
    LineMatcher matcher(O.Expect);
    auto event = [&](std::string_view Name, Json Fields) {
        if (sink.IsJson())
            Output(sink.Event(Name, Fields));
    };

    // The hold: the console is shown (and waited for when it goes), nothing is matched yet:
    // what it says now is from before the power came back.
    const FrameSent off = sender.Send(powerOff);
    const auto back = off.At + std::chrono::milliseconds(O.OffMs);
    event("off", {{"card", Card.Port()}, {"mask", powerOff}});
    std::exception_ptr failure;
    try {
        follower.Run(back);
    } catch (...) {
        failure = std::current_exception();
    }
    const FrameSent on = sender.Send(powerOn);
    sender.Release();
    event("on", {{"card", Card.Port()}, {"mask", powerOn}});
    if (failure)
        std::rethrow_exception(failure);
    if (Stop.Requested())
        return Stop.ExitStatus();

    const auto deadline = Clock::now() + std::chrono::milliseconds(O.TimeoutMs);
    const CopyEnd end =
        follower.Run(deadline, [&](std::string_view Bytes) { return matcher.Feed(Bytes); });
    follower.Finish();
    switch (end) {
    case CopyEnd::Matched:
        event("matched", {{"line", matcher.Matched()}});
        // The board came back; a relay that did not show it still fails the run.
        return off.Followed && on.Followed ? 0 : 1;
    case CopyEnd::Stopped:
        return Stop.ExitStatus();
    default:
        event("timeout", {{"timeout_ms", O.TimeoutMs}});
        Message("tolvanectl: no line of " + console.Port->Port() + " matched '" + O.Expect +
                "' within " + DurationText(O.TimeoutMs) + " of the power coming back");
        return 1;
    }
}

} // namespace ctl
