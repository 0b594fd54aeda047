#include "ctl/commands.h"

#include <optional>
#include <string>

#include "ctl/cycle.h"
#include "ctl/line.h"
#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "ctl/ports.h"
#include "ctl/relays.h"
#include "ctl/viaservice.h"
#include "platform/cport/comport.h"

namespace ctl {

using cport::TComPort;

int RunCommand(const Options& Given, const StopSignals& Stop) {
    Options O = Given;
    try {
        switch (O.Cmd) {
        case Command::Ports:
            PrintPorts(O.All, O.Json);
            return 0;
        case Command::Link:
            Link(O);
            return 0;
        case Command::Unlink:
            Unlink(O);
            return 0;
        default:
            break;
        }
        TComPort port(nullptr);
        Configure(port, O.Line);
        if (O.Cmd == Command::Settings) {
            PrintSettings(port, O.Json);
            return 0;
        }
        // A port a service holds: the command goes through it. The service knows the plain
        // relay commands; cycle, confirmation and JSON are run here (and find the port held).
        const bool relayCommand = O.Cmd != Command::Send && O.Cmd != Command::Listen &&
                                  O.Cmd != Command::Cycle && !O.Json && !O.Check && !O.Confirm;
        if (relayCommand)
            if (const auto status = ThroughService(O, port.Port(), Stop))
                return *status;
        if (O.Cmd == Command::State && !O.Check) {
            PrintState(port, O.Json);
            return 0;
        }
        if (!O.RelayNames.empty())
            ResolveRelayNames(O, port.Port());
        // Everything the command needs before anything is opened: a refusal sends nothing.
        // The start state is read again once the port is ours.
        if (IsRelative(O.Cmd))
            StartState(O, port.Port());
        std::string text = O.Text;
        if (O.Cmd == Command::Send && O.TextFile)
            text = ReadText(*O.TextFile);

        std::optional<cport::EComPort> awayAtOpen;
        try {
            OpenPort(port);
        } catch (const cport::EComPort& e) {
            // A device that is not there yet, or hangs up while the open sets it up (line
            // settings, modem lines), is one that went away: listen --reconnect waits for it
            // as for any other.
            if (O.Cmd != Command::Listen || !O.Reconnect ||
                (e.WinCode() != os::kErrorIoDevice && e.WinCode() != os::kErrorFileNotFound))
                throw;
            awayAtOpen = e;
        }
        if (Stop.Requested())
            return Stop.ExitStatus();
        int status = 0;
        switch (O.Cmd) {
        case Command::State:
            status = CheckState(port, O, Stop);
            break;
        case Command::Listen:
            Listen(port, O, Stop, awayAtOpen);
            break;
        case Command::Send:
            Send(port, text, O.NewLine);
            break;
        case Command::Cycle:
            status = Cycle(port, O, Stop);
            break;
        default:
            status = ChangeRelays(port, O, Stop);
            break;
        }
        // The card's answer to the last frame; a cycle with a console has shown what came.
        const bool copied = O.Cmd == Command::Listen || O.Cmd == Command::State ||
                            (O.Cmd == Command::Cycle && O.Console);
        if (!copied && O.WaitMs > 0 && status == 0 && !Stop.Requested()) {
            ListenFormat plain(false, false);
            CopyReceived(port, Stop, O.WaitMs, std::nullopt, plain);
        }
        port.Close();
        // A listen a stop ended says so, once all it received is written out.
        if (O.Cmd == Command::Listen && Stop.Requested())
            status = Stop.ExitStatus();
        return status;
    } catch (const UsageFailed& e) {
        Message(std::string("tolvanectl: ") + e.what() + " (tolvanectl --help tells more)");
        return 2;
    } catch (const CommandFailed& e) {
        if (*e.what())
            Message(std::string("tolvanectl: ") + e.what());
        return 1;
    }
}

} // namespace ctl
