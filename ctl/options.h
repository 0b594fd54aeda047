// tolvanectl's command line: the command, its arguments and the options, checked before
// anything is opened, so a usage error sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ctl {

enum class Command { Relay, AllOff, AllOn, Mask, Send, Listen, Ports, Settings };

// Line settings given on the command line, in the text forms of the stored settings; each
// already checked against its table.
struct LineOptions {
    std::optional<std::string> Port, BaudRate, DataBits, StopBits, Parity, FlowControl;
};

struct Options {
    Command Cmd = Command::Ports;
    std::uint8_t Mask = 0;          // relay, all-off, all-on, mask: the frame's mask
    std::string Text;               // send: the bytes as given
    bool NewLine = true;            // send: CR LF after the text
    int WaitMs = 200;               // after sending: how long the line must be quiet, 0 for no wait
    std::optional<long long> ForMs; // listen: how long; none for until stopped
    LineOptions Line;
};

enum class Parsed { Run, Help, Version, UsageError };

// Reads the arguments after the program name. On UsageError, Error says what is wrong in
// one line.
Parsed ParseArgs(std::span<const std::string_view> Args, Options& O, std::string& Error);

// The text --help prints.
std::string_view HelpText();

} // namespace ctl
