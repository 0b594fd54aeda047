// tolvanectl's command line: the command, its arguments and the options, checked before
// anything is opened, so a usage error sends nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

enum class Command {
    Relay,
    AllOff,
    AllOn,
    Mask,
    On,
    Off,
    Toggle,
    Pulse,
    State,
    Send,
    Listen,
    Ports,
    Settings,
    Link,
    Unlink,
    Cycle,
};

// Line settings given on the command line, in the text forms of the stored settings; each
// already checked against its table.
struct LineOptions {
    std::optional<std::string> Port, BaudRate, DataBits, StopBits, Parity, FlowControl;
    std::optional<int> CustomBaudRate; // --baud N of a rate not in the list, in baud
};

struct Options {
    Command Cmd = Command::Ports;
    std::uint8_t Mask = 0;               // relay, all-off, all-on, mask: the frame's mask; on,
                                         // off, toggle, pulse: the relays named
    std::vector<std::string> RelayNames; // on, off, toggle, pulse: relays named by name
    std::optional<std::uint8_t> Assume;  // on, off, toggle, pulse: the state to start from
    long long PulseMs = 0;               // pulse: how long the relays stay on
    std::string Text;                    // send: the bytes as given
    std::optional<std::string> TextFile; // send: read the bytes from this file ("-": stdin)
    bool NewLine = true;                 // send: CR LF after the text
    int WaitMs = 200;               // after sending: how long the line must be quiet, 0 for no wait
    std::optional<long long> ForMs; // listen: how long; none for until stopped
    bool Timestamps = false;        // listen: each line starts with its arrival time
    bool HexDump = false;           // listen: a hex dump instead of the bytes
    bool Reconnect = false;         // listen: reopen the port when it goes away
    bool Json = false;              // state, ports, settings, listen, cycle: JSON output
    bool All = false;               // ports: also the devices no COM name maps to
    std::string LinkName, LinkTarget; // link, unlink
    bool Force = false;               // link: replace an existing link
    LineOptions Line;
    // cycle: the relays named (Mask) off for OffMs, then on; NormallyClosed: wired through
    // the normally-closed contact, so on for OffMs, then off.
    long long OffMs = 2000;
    bool NormallyClosed = false;
    std::optional<std::string> Console;     // cycle: the console port to follow
    std::optional<std::string> ConsoleBaud; // cycle: its rate (else 115200)
    std::string Expect;                     // cycle: the line the console must print (ERE)
    long long TimeoutMs = 60'000;           // cycle: how long to wait for it
    // The relays' inputs (--confirm): per relay 1..4 a modem status bit (MS_*_ON), 0 for
    // none; Confirm is false when --confirm was not given. ConfirmWaitMs: how long the
    // inputs get to follow a frame.
    bool Confirm = false;
    std::array<std::uint32_t, 4> ConfirmInputs{};
    long long ConfirmWaitMs = 500;
    bool Check = false; // state: read the inputs and compare
    std::optional<Command> HelpFor; // --help after a command: that command's usage
};

enum class Parsed { Run, Help, Version, UsageError };

// Reads the arguments after the program name. On UsageError, Error says what is wrong in
// one line.
Parsed ParseArgs(std::span<const std::string_view> Args, Options& O, std::string& Error);

// Where the command word serve stands in Args (an argument that is no option's value), or
// none. What follows it is serve's own; what comes before are tolvanectl's options.
std::optional<std::size_t> ServeWord(std::span<const std::string_view> Args);

// The text --help prints.
std::string HelpText();
// The text COMMAND --help prints: the command's own usage and the options it takes.
std::string HelpText(Command Cmd);

// A map of relays to modem inputs: "1=CTS,2=DSR" (CTS, DSR, RLSD or DCD, RI; any letter
// case), each relay once, or "none" for no input. Inputs[n-1] gets relay n's MS_*_ON bit.
// False for any other text.
bool ParseConfirmMap(std::string_view Text, std::array<std::uint32_t, 4>& Inputs);
// The map's text in that form, "none" for an empty one.
std::string ConfirmMapText(const std::array<std::uint32_t, 4>& Inputs);
// CTS, DSR, RLSD or RI for one MS_*_ON bit.
std::string_view InputName(std::uint32_t Bit);

// The number forms of the command line, one rule per kind (the manual page lists them).
// A relay number: 1 to 4, decimal.
std::optional<int> ParseRelayNumber(std::string_view Text);
// A mask: 0 to 255 in decimal, or 0x and one or two hexadecimal digits.
std::optional<std::uint8_t> ParseMask(std::string_view Text);
// Milliseconds: decimal digits only.
std::optional<long long> ParseMilliseconds(std::string_view Text);
// A duration: decimal digits with an optional fraction (digits on both sides of the point),
// then "ms" or "s"; without a unit, seconds when BareIsSeconds, else no duration. In ms.
std::optional<long long> ParseDuration(std::string_view Text, bool BareIsSeconds);

} // namespace ctl
