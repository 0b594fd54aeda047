#include "ctl/commands.h"

#include <optional>
#include <string>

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
            PrintPorts(O.All);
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
            PrintSettings(port);
            return 0;
        }
        const bool relayCommand = O.Cmd != Command::Send && O.Cmd != Command::Listen;
        // A port a service holds: the command goes through it.
        if (relayCommand)
            if (const auto status = ThroughService(O, port.Port(), Stop))
                return *status;
        if (O.Cmd == Command::State) {
            PrintState(port);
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

        std::optional<std::string> lostAtOpen;
        try {
            OpenPort(port);
        } catch (const cport::EComPort& e) {
            // A device that hangs up while the open sets it up (line settings, modem lines)
            // is one that went away: listen --reconnect waits for it as for any other.
            if (O.Cmd != Command::Listen || !O.Reconnect || e.WinCode() != os::kErrorIoDevice)
                throw;
            lostAtOpen = e.what();
        }
        if (Stop.Requested())
            return Stop.ExitStatus();
        int status = 0;
        switch (O.Cmd) {
        case Command::Listen:
            Listen(port, O, Stop, std::move(lostAtOpen));
            break;
        case Command::Send:
            Send(port, text, O.NewLine);
            break;
        default:
            status = ChangeRelays(port, O, Stop);
            break;
        }
        if (O.Cmd != Command::Listen && O.WaitMs > 0 && status == 0 && !Stop.Requested()) {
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
