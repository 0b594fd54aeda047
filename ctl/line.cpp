#include "ctl/line.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "link/card.h"
#include "platform/cport/comstr.h"
#include "platform/os/devicemap.h"
#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"

namespace ctl {

using cport::TComPort;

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

void Send(TComPort& Port, const std::string& Text, bool NewLine) {
    // A stop ends a text that the line takes slowly, or not at all, where it has got to.
    const os::StopEndsWrites stopEnds;
    const vcl::AnsiString frame = card::TextFrame(Text, NewLine);
    if (!frame.empty())
        Port.WriteStr(frame);
    Port.DrainOutput();
}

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

} // namespace ctl
