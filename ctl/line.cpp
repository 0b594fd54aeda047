/*
 * Carries out the commands that work on a port: showing its settings, sending a text and copying
 * what arrives to the output. A text to send is read whole into memory first, so a read failure
 * throws before any of it goes out. Sending frames the text, writes it and then waits for the
 * drain. Listening hands the port to a follower, which is set up, run and finished in that order.
 */
#include "ctl/line.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ctl/follow.h"
#include "ctl/json.h"
#include "ctl/listenformat.h"
#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "link/card.h"
#include "platform/cport/comstr.h"
#include "platform/os/serial/serial.h"

namespace ctl {

using cport::TComPort;

void PrintSettings(const TComPort& Port, bool AsJson) {
    std::string text;
    Json object;
    auto line = [&](std::string_view Name, std::string_view Value) {
        if (AsJson)
            object[std::string(Name)] = std::string(Value);
        else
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
    if (AsJson) {
        // The helper above stored this rate as a string; assigning the same key again makes it a
        // number in the JSON.
        if (Port.BaudRate() == cport::TBaudRate::brCustom)
            object["CustomBaudRate"] = Port.CustomBaudRate();
        text = JsonLine(object);
    }
    Output(text);
}

std::string ReadText(const std::string& File) {
    std::string text;
    if (File == "-") {
        // Reopening with a null name changes the stream's mode to binary, so line ends and control
        // bytes reach the text untranslated.
        if (!std::freopen(nullptr, "rb", stdin))
            throw CommandFailed("standard input could not be read");
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
            text.append(buffer, n);
        // fread returns 0 at the end and on an error alike; ferror tells them apart, so a cut-off
        // text is not returned as whole.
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
            const std::optional<cport::EComPort>& AwayAtOpen) {
    ListenFormat sink = O.Json ? ListenFormat(Port.Port()) : ListenFormat(O.Timestamps, O.HexDump);
    // The end is a fixed moment taken before the follower is set up; without a duration there is
    // none and Run gets nullopt.
    const std::optional<Clock::time_point> end =
        O.ForMs ? std::optional(Clock::now() + std::chrono::milliseconds(*O.ForMs)) : std::nullopt;
    PortFollower follower(Port, Stop, sink, O.Reconnect);
    if (AwayAtOpen)
        follower.StartAway(*AwayAtOpen);
    follower.Run(end);
    follower.Finish();
}

} // namespace ctl
