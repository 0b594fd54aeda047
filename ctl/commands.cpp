#include "ctl/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "link/card.h"
#include "platform/cport/comport.h"
#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/cport/portstate.h"
#include "platform/os/devicemap.h"
#include "platform/vcl/callqueue.h"

namespace ctl {

namespace {

using cport::TComPort;
using Clock = std::chrono::steady_clock;

// A failure of the command itself (not of the port): the message as it is, exit status 1.
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the queue (the port's events) until Until, or until a stop is requested.
void WaitUntil(Clock::time_point Until, const StopSignals& Stop) {
    vcl::TMainThreadQueue::Instance().DrainUntil(
        [&] { return Stop.Requested() || Clock::now() >= Until; }, [&] { return Until; });
}

// How a copy of the card's answer ended.
enum class CopyEnd { Quiet, Time, Stopped };

// Copies what the card sends through Sink, running the port's events on this thread, until
// the line has been quiet for QuietMs (each arrival starts the wait again), until End, or
// until a stop is requested, whichever comes first. What was received before the end is
// all written out. A port failure is raised, after what came before it.
CopyEnd CopyReceived(TComPort& Port, const StopSignals& Stop, std::optional<long long> QuietMs,
                     std::optional<Clock::time_point> End, ListenFormat& Sink) {
    auto& queue = vcl::TMainThreadQueue::Instance();
    std::optional<Clock::time_point> quietEnd;
    // When the wait below looks again by itself: the earlier of the quiet end and End.
    Clock::time_point at = Clock::time_point::max();
    auto rearm = [&] {
        if (QuietMs)
            quietEnd = Clock::now() + std::chrono::milliseconds(*QuietMs);
        at = std::min(quietEnd.value_or(Clock::time_point::max()),
                      End.value_or(Clock::time_point::max()));
    };
    std::exception_ptr error;
    // The handlers use what lives here: they go with it, also when this raises.
    struct Handlers {
        TComPort& Port;
        ~Handlers() {
            Port.OnRxChar = nullptr;
            Port.OnEventError = &vcl::HandleException;
        }
    } handlers{Port};
    auto copy = [&](int Count) {
        std::string chunk;
        Port.ReadStr(chunk, Count);
        Output(Sink.Feed(chunk, std::chrono::system_clock::now()));
    };
    Port.OnRxChar = [&](vcl::TObject*, int Count) {
        // An output failure ends the copy as a port failure does.
        try {
            copy(Count);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
        rearm();
    };
    Port.OnEventError = [&](std::exception_ptr E) {
        if (!error)
            error = E;
    };
    rearm();
    CopyEnd end = CopyEnd::Stopped;
    queue.DrainUntil(
        [&] {
            const auto now = Clock::now();
            if (Stop.Requested() || error)
                end = CopyEnd::Stopped;
            else if (quietEnd && now >= *quietEnd)
                end = CopyEnd::Quiet;
            else if (End && now >= *End)
                end = CopyEnd::Time;
            else
                return false;
            return true;
        },
        [&] { return at; });
    // Received, but not yet announced by an event (also before a failure: none of it is
    // lost). A port that has gone may not answer any more.
    try {
        for (int n; (n = Port.InputCount()) > 0;)
            copy(n);
    } catch (const OutputFailed&) {
        throw;
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
    return end;
}

// The settings a command uses: the window's start-up ones, the stored ones over them when a
// port is stored, then those given on the command line.
void Configure(TComPort& Port, const LineOptions& L) {
    card::ApplyStartupSettings(Port);
    Port.LoadStoredSettings(card::kRegistryKey);
    if (L.Port) {
        // A device's own path is a port name for this program only.
        os::AddDevicePathPort(*L.Port);
        // A COM name as the program names it everywhere else: Com3.
        const auto n = os::ComPortNumber(*L.Port);
        Port.SetPort(n ? "Com" + std::to_string(*n) : *L.Port);
    }
    if (L.BaudRate) {
        const cport::TBaudRate rate = cport::StrToBaudRate(*L.BaudRate);
        // Custom means the stored custom rate; there is no other to take.
        if (rate == cport::TBaudRate::brCustom && Port.BaudRate() != cport::TBaudRate::brCustom)
            throw CommandFailed("--baud Custom takes the stored custom rate, and none is stored");
        Port.SetBaudRate(rate);
    }
    if (L.DataBits)
        Port.SetDataBits(cport::StrToDataBits(*L.DataBits));
    if (L.StopBits)
        Port.SetStopBits(cport::StrToStopBits(*L.StopBits));
    if (L.Parity) {
        cport::TComParity parity = Port.Parity();
        parity.Bits = cport::StrToParity(*L.Parity);
        Port.SetParity(parity);
    }
    if (L.FlowControl) {
        const cport::TFlowControl kind = cport::StrToFlowControl(*L.FlowControl);
        cport::TComFlowControl flow = Port.FlowControl();
        // Custom keeps the individual flow settings; only a port whose settings are
        // custom has any to keep.
        if (kind == cport::TFlowControl::fcCustom && flow.FlowControl() != kind)
            throw CommandFailed(
                "--flow Custom keeps custom flow settings, and the port has none stored");
        flow.SetFlowControl(kind);
        Port.SetFlowControl(flow);
    }
}

void PrintSettings(const TComPort& Port) {
    std::string text;
    auto line = [&](std::string_view Name, std::string_view Value) {
        text.append(Name).append("=").append(Value).append("\n");
    };
    line("Port", Port.Port());
    line("BaudRate", cport::BaudRateToStr(Port.BaudRate()));
    if (Port.BaudRate() == cport::TBaudRate::brCustom)
        line("CustomBaudRate", std::to_string(Port.CustomBaudRate()));
    line("StopBits", cport::StopBitsToStr(Port.StopBits()));
    line("DataBits", cport::DataBitsToStr(Port.DataBits()));
    line("Parity", cport::ParityToStr(Port.Parity().Bits));
    line("FlowControl", cport::FlowControlToStr(Port.FlowControl().FlowControl()));
    Output(text);
}

std::string OrDash(const std::string& Text) {
    return Text.empty() ? "-" : Text;
}

void PrintPorts(bool All) {
    std::vector<std::string> names;
    try {
        names = cport::PresentPortNames();
    } catch (const cport::EComPort& e) {
        // No port at all: the list is empty, as Windows leaves the key out then.
        if (e.WinCode() != os::kErrorFileNotFound)
            throw;
    }
    const std::vector<os::SerialCandidate> devices =
        All ? os::SerialCandidates() : std::vector<os::SerialCandidate>{};
    std::vector<bool> mapped(devices.size(), false);
    std::string text;
    for (const std::string& name : names) {
        std::string device;
        if (os::ResolvePort(name, device) != os::kErrorSuccess)
            continue; // gone since it was listed
        if (!All) {
            text += name + "\t" + device + "\n";
            continue;
        }
        os::SerialCandidate described;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::error_code ec;
            if (devices[i].Path == device || devices[i].Node == device ||
                std::filesystem::equivalent(devices[i].Node, device, ec)) {
                mapped[i] = true;
                described = devices[i];
            }
        }
        text += name + "\t" + device + "\t" + OrDash(described.Maker) + "\t" +
                OrDash(described.Product) + "\t" + OrDash(described.Serial) + "\n";
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (mapped[i])
            continue;
        const os::SerialCandidate& d = devices[i];
        text += "-\t" + d.Path + "\t" + OrDash(d.Maker) + "\t" + OrDash(d.Product) + "\t" +
                OrDash(d.Serial) + "\n";
    }
    Output(text);
}

unsigned ComNumberOrFail(const std::string& Name) {
    if (!os::ComNamesAreLinks())
        throw CommandFailed("link and unlink are for Linux: on Windows the system names its "
                            "COM ports");
    const auto n = os::ComPortNumber(Name);
    if (!n)
        throw CommandFailed("'" + Name + "' is no COM name (COM1 to COM256)");
    return *n;
}

std::string ErrorText(os::WinError E) {
    return " (win error code: " + std::to_string(E) + ")";
}

void Link(const Options& O) {
    const unsigned n = ComNumberOrFail(O.LinkName);
    if (!os::IsPortTarget(O.LinkTarget))
        throw CommandFailed("'" + O.LinkTarget +
                            "' is neither a terminal device's absolute path nor a "
                            "rfc2217://HOST:PORT or socket://HOST:PORT URL");
    const os::WinError e = os::LinkComPort(n, O.LinkTarget, O.Force);
    if (e == os::kErrorAlreadyExists) {
        std::string now;
        const std::string shown = "COM" + std::to_string(n);
        throw CommandFailed(
            shown + " is linked already" +
            (os::ResolvePort(shown, now) == os::kErrorSuccess ? " (to " + now + ")" : "") +
            "; --force replaces the link");
    }
    if (e != os::kErrorSuccess)
        throw CommandFailed("COM" + std::to_string(n) + " cannot be linked" + ErrorText(e));
}

void Unlink(const Options& O) {
    const unsigned n = ComNumberOrFail(O.LinkName);
    const os::WinError e = os::UnlinkComPort(n);
    if (e == os::kErrorFileNotFound)
        throw CommandFailed("COM" + std::to_string(n) + " is not linked");
    if (e != os::kErrorSuccess)
        throw CommandFailed("COM" + std::to_string(n) + " cannot be unlinked" + ErrorText(e));
}

// The state a relay change starts from: --assume, else the remembered mask.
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

void PrintState(const TComPort& Port) {
    std::optional<std::uint8_t> mask;
    std::uint32_t error = 0;
    const std::string name = cport::PortStateName(Port.Port());
    if (!cport::RememberedMask(Port.Port(), mask, error))
        throw CommandFailed("the state remembered for " + name + " cannot be read" +
                            ErrorText(error));
    if (!mask)
        throw CommandFailed("no state is remembered for " + name);
    Output(name + " " + DescribeMask(*mask) + "\n");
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

std::string ReadText(const std::string& File) {
    std::string text;
    if (File == "-") {
        if (!std::freopen(nullptr, "rb", stdin))
            throw CommandFailed("standard input could not be read");
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
            text.append(buffer, n);
        if (std::ferror(stdin))
            throw CommandFailed("standard input could not be read");
        return text;
    }
    std::ifstream in(File, std::ios::binary);
    if (!in)
        throw CommandFailed("'" + File + "' cannot be read");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw CommandFailed("'" + File + "' could not be read to its end");
    return text;
}

// Opens the port; a port the user may not open gets a second line saying how to fix it.
void OpenPort(TComPort& Port) {
    try {
        Port.Open();
    } catch (const cport::EComPort& e) {
        if (e.WinCode() == os::kErrorAccessDenied) {
            std::string device;
            if (os::ResolvePort(Port.Port(), device) == os::kErrorSuccess) {
                if (const std::string hint = PermissionHint(device); !hint.empty()) {
                    Message(std::string("tolvanectl: ") + e.what());
                    Message("tolvanectl: " + hint);
                    throw CommandFailed("");
                }
            }
        }
        throw;
    }
}

// listen: copies until the time is up or a stop; with Reconnect a port that goes away is
// reopened with the same settings, and the copy goes on. LostAtOpen: the device went while
// the first open set it up, and the reopening starts at once.
void Listen(TComPort& Port, const Options& O, const StopSignals& Stop,
            std::optional<std::string> LostAtOpen) {
    ListenFormat sink(O.Timestamps, O.HexDump);
    const std::optional<Clock::time_point> end =
        O.ForMs ? std::optional(Clock::now() + std::chrono::milliseconds(*O.ForMs)) : std::nullopt;
    auto now = [] { return LocalTimestamp(std::chrono::system_clock::now()); };
    const std::string name = Port.Port();
    std::string device;
    const bool network = os::ResolvePort(name, device) == os::kErrorSuccess &&
                         device.find("://") != std::string::npos;
    std::optional<std::string> lost = std::move(LostAtOpen);
    for (;;) {
        if (!lost) {
            try {
                CopyReceived(Port, Stop, std::nullopt, end, sink);
                break;
            } catch (const OutputFailed&) {
                throw;
            } catch (const std::exception& e) {
                if (!O.Reconnect)
                    throw;
                lost = e.what();
            }
        }
        Message("tolvanectl: " + now() + " " + name + " lost: " + *lost);
        lost.reset();
        // The port went away: close it and open it again until it is back. A local device
        // comes back at once when it does; a server gets a growing pause. What the gone
        // device's event thread still reports meanwhile belongs to the loss just reported.
        Port.OnEventError = [](std::exception_ptr) {};
        auto closeGone = [&] {
            try {
                Port.Close();
            } catch (...) {
            }
        };
        closeGone();
        auto pause = std::chrono::milliseconds(network ? 200 : 100);
        const auto longest = std::chrono::milliseconds(network ? 1000 : 250);
        for (;;) {
            if (Stop.Requested() || (end && Clock::now() >= *end))
                break;
            try {
                Port.Open();
                Message("tolvanectl: " + now() + " " + name + " back");
                break;
            } catch (const std::exception&) {
                closeGone(); // opened, but gone again before the open was done
            }
            Clock::time_point at = Clock::now() + pause;
            if (end && *end < at)
                at = *end;
            WaitUntil(at, Stop);
            pause = std::min(longest, pause * 2);
        }
        Port.OnEventError = &vcl::HandleException;
        if (!Port.Connected())
            break;
    }
    Output(sink.Finish());
}

} // namespace

int RunCommand(const Options& O, const StopSignals& Stop) {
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
        if (O.Cmd == Command::State) {
            PrintState(port);
            return 0;
        }
        // Everything the command needs before anything is opened: a refusal sends nothing.
        std::uint8_t before = 0;
        const bool relative = O.Cmd == Command::On || O.Cmd == Command::Off ||
                              O.Cmd == Command::Toggle || O.Cmd == Command::Pulse;
        if (relative)
            before = StartState(O, port.Port());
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
        ListenFormat plain(false, false);
        switch (O.Cmd) {
        case Command::Listen:
            Listen(port, O, Stop, std::move(lostAtOpen));
            break;
        case Command::Send: {
            const vcl::AnsiString frame = card::TextFrame(text, O.NewLine);
            if (!frame.empty())
                port.WriteStr(frame);
            port.DrainOutput();
            break;
        }
        case Command::Pulse: {
            // The hold counts from the frame having left; the card's answers are copied
            // meanwhile, and a stop ends the hold early, the relays still going back.
            const auto back =
                SendMask(port, before | O.Mask) + std::chrono::milliseconds(O.PulseMs);
            std::exception_ptr failure;
            try {
                if (CopyReceived(port, Stop, std::nullopt, back, plain) == CopyEnd::Stopped)
                    status = Stop.ExitStatus();
            } catch (const OutputFailed&) {
                failure = std::current_exception();
            }
            SendMask(port, before);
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
            SendMask(port, mask);
            break;
        }
        }
        if (O.Cmd != Command::Listen && O.WaitMs > 0 && status == 0 && !Stop.Requested())
            CopyReceived(port, Stop, O.WaitMs, std::nullopt, plain);
        port.Close();
        return status;
    } catch (const CommandFailed& e) {
        if (*e.what())
            Message(std::string("tolvanectl: ") + e.what());
        return 1;
    }
}

} // namespace ctl
