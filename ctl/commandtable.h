// tolvanectl's commands and options as data: what each command takes, its usage and the
// help texts. The parser and --help both read these tables.
#pragma once

#include <string_view>

#include "ctl/options.h"

namespace ctl {

// What an option is for; each command takes the kinds it uses and refuses the others.
enum OptionKind : unsigned {
    // Each kind has a bit of its own, so a command's Takes can join kinds with | and drop one with
    // & ~. A new kind needs a free bit, the next being 1u << 17.
    kPortName = 1u << 0,    // --port
    // Kept apart from kPortName because state takes a port's name but none of these settings.
    kLineSetting = 1u << 1, // --baud, --data-bits, --stop-bits, --parity, --flow
    // The wait follows the last frame. RunCommand skips it at 0, after a failed status or a stop,
    // and where the command has already copied what came, as a cycle with a console does.
    kWait = 1u << 2,
    kFor = 1u << 3,
    // Shared with cycle, which prints the console's lines in the same forms.
    kListenForm = 1u << 4, // --timestamps, --hex
    kNoNewLine = 1u << 5,
    kFile = 1u << 6,
    // For commands that work out the new mask from the present one. relay, all-off, all-on and
    // mask set every relay, so they need no start state and refuse it.
    kAssume = 1u << 7,
    kAll = 1u << 8,
    kForce = 1u << 9,
    kReconnect = 1u << 10,
    // Not part of kSends: of the commands that send, cycle alone takes it.
    kJson = 1u << 11,
    kCycle = 1u << 12,   // --off, --normally-closed
    kConsole = 1u << 13, // --console, --console-baud, --expect, --timeout
    // state takes this as well, since --check needs to know which input follows which relay.
    kConfirm = 1u << 14, // --confirm, --confirm-wait
    // Turns state from printing the remembered mask, with the port left closed, into opening the
    // port and reading its inputs.
    kCheck = 1u << 15,
    // No entry of kCommands carries this bit, so a test against Takes alone would leave these
    // options out; they have to be let through separately.
    kAlways = 1u << 16, // --help, --version: every command
};

// What a command that sends frames takes, 0x4007 as a number. send removes kConfirm, as free text
// has no mask for the inputs to follow, and adds kNoNewLine and kFile, which makes 0x67.
inline constexpr unsigned kSends = kPortName | kLineSetting | kWait | kConfirm;

// The entries below fill the fields by position, so a change of order here has to be made in every
// entry too. The views point at string literals, which live as long as the program.
struct CommandName {
    std::string_view Name;
    Command Cmd;
    // Plain unsigned, since kinds joined with | are no longer an OptionKind. 0, as for unlink,
    // leaves only the options every command has.
    unsigned Takes;         // OptionKind bits
    // Empty for a command that takes no words, such as all-off.
    std::string_view Usage; // the words after the command's name
    // Holds bare line breaks, with neither the indent nor a final newline, so whoever prints it
    // adds both.
    std::string_view About; // what it does, as --help lists it (lines after the first
                            // indented by 19)
};

// A new command needs its own case in RunCommand as well: one without it counts as a relay command
// there, may go through the service and ends in ChangeRelays. serve has no entry, as Serve gets
// its words separately.
inline constexpr CommandName kCommands[] = {
    {"relay", Command::Relay, kSends, "N",
     "switch relay N (1..4) on and the others off (C and bit N-1)"},
    {"all-off", Command::AllOff, kSends, "", "switch every relay off (C 00)"},
    {"all-on", Command::AllOn, kSends, "", "switch every relay on (C FF)"},
    {"mask", Command::Mask, kSends, "M", "set the relays to the mask M, 0..255 or 0x00..0xFF"},
    {"on", Command::On, kSends | kAssume, "N [N...]",
     "switch the relays named on (by number or name), the others\n"
     "stay as remembered"},
    {"off", Command::Off, kSends | kAssume, "N [N...]",
     "switch the relays named off, the others stay as remembered"},
    {"toggle", Command::Toggle, kSends | kAssume, "N [N...]",
     "switch the relays named over, the others stay as remembered"},
    {"pulse", Command::Pulse, kSends | kAssume, "N [N...] DURATION",
     "the relays named on for DURATION (500ms, 2s), then back as\n"
     "they were (also after Ctrl-C during the hold)"},
    {"cycle", Command::Cycle, kSends | kAssume | kCycle | kConsole | kListenForm | kJson,
     "N [N...]",
     "power-cycle: the relays named off for --off (default 2s), then\n"
     "on; with --console PORT --expect REGEX, then follow the console\n"
     "until a line matches (exit 0) or --timeout passes (exit 1)"},
    {"state", Command::State, kPortName | kJson | kCheck | kConfirm, "",
     "the mask last sent to the port, and the relays it means\n"
     "(--check: read the relays' inputs and compare)"},
    {"send", Command::Send, (kSends & ~kConfirm) | kNoNewLine | kFile, "TEXT",
     "send TEXT followed by CR LF (-n, --no-newline: without it);\n"
     "send - or --file F: the text from standard input or F"},
    {"listen", Command::Listen,
     kPortName | kLineSetting | kFor | kListenForm | kReconnect | kJson, "",
     "copy what the card sends to standard output until stopped\n"
     "(Ctrl-C, SIGTERM) or for --for SECONDS"},
    {"ports", Command::Ports, kAll | kJson, "",
     "the COM ports present, each with the device it maps to\n"
     "(--all: also the serial devices no COM name maps to)"},
    {"settings", Command::Settings, kPortName | kLineSetting | kJson, "",
     "the port settings the commands use (the stored ones when a\n"
     "port is stored, else Com3 at 9600 baud, 8N1, no handshake)"},
    {"link", Command::Link, kForce, "COMn TARGET",
     "map COMn to TARGET, a terminal device or rfc2217://HOST:PORT\n"
     "or socket://HOST:PORT (--force: replace an existing link)"},
    {"unlink", Command::Unlink, 0, "COMn", "remove the COM name's link"},
};

// The options as --help lists them, each with the kinds of command it is for.
struct OptionHelp {
    // One OptionKind bit, to be tested against a command's Takes.
    unsigned Kind;
    // Whole lines with their indent and final newline, unlike About, so it can be printed as it
    // stands. One text may cover several options.
    std::string_view Text;
};

// One row for each OptionKind, in the order the help shows them; a kind without a row would have
// options that no help text mentions. For state, the bits in Takes pick the rows of kPortName,
// kConfirm, kCheck and kJson.
inline constexpr OptionHelp kOptionHelp[] = {
    {kPortName, "  -p, --port NAME  a COM name (through the device map), a device's path, or a\n"
                "                   network port: rfc2217://HOST:PORT or socket://HOST:PORT\n"},
    {kLineSetting, "  -b, --baud RATE  any rate in baud the port takes: 110 ... 256000 as listed,\n"
                   "                   others (230400, 460800, 1000000) as a custom rate; or\n"
                   "                   Custom (the stored custom rate)\n"
                   "  --data-bits N    5, 6, 7 or 8\n"
                   "  --stop-bits N    1, 1.5 or 2\n"
                   "  --parity P       None, Odd, Even, Mark or Space\n"
                   "  --flow F         None, Hardware, Software, or Custom (the stored flow "
                   "settings)\n"},
    {kWait, "  -w, --wait MS    after sending, copy the card's answer until the line has been\n"
            "                   quiet for MS milliseconds (default 200; 0: do not wait)\n"},
    {kAssume, "  --assume MASK    on, off, toggle, pulse, cycle: start from MASK, not the\n"
              "                   remembered state (needed once, when nothing is remembered)\n"},
    {kConfirm, "  --confirm MAP    the relays' inputs (1=CTS,2=DSR; CTS, DSR, RLSD, RI; none):\n"
               "                   after each frame wait until they follow, else exit 1; kept\n"
               "                   with the port's state for later runs\n"
               "  --confirm-wait DURATION\n"
               "                   how long the inputs get to follow (default 500ms)\n"},
    {kCheck, "  --check          state: read the relays' inputs and compare (exit 1 on a\n"
             "                   difference)\n"},
    {kCycle, "  --off DURATION   cycle: how long the relays stay off (default 2s)\n"
             "  --normally-closed\n"
             "                   cycle: the board is wired through the normally-closed\n"
             "                   contact: the relays go on for --off, then off\n"},
    {kConsole, "  --console PORT   cycle: the board's console (a COM name, device or URL),\n"
               "                   followed as listen --reconnect does; may be the card's\n"
               "  --console-baud RATE\n"
               "                   cycle: the console's rate (default 115200), 8N1\n"
               "  --expect REGEX   cycle: the console line to wait for (extended regex)\n"
               "  --timeout DURATION\n"
               "                   cycle: how long to wait for it (default 60s)\n"},
    {kFor, "  --for SECONDS    listen: stop after SECONDS (1.5) or a duration (500ms)\n"},
    {kListenForm, "  -t, --timestamps listen, cycle: each line starts with the local time it "
                  "arrived\n"
                  "  --hex            listen, cycle: a hex dump (offset, 16 bytes, their "
                  "ASCII)\n"},
    {kReconnect, "  --reconnect      listen: when the port goes away (or is not there yet),\n"
                 "                   wait for it and go on\n"},
    {kJson, "  --json           state, ports, settings, listen, cycle: JSON, one object a\n"
            "                   line (the manual page gives the fields)\n"},
    {kNoNewLine, "  -n, --no-newline send: no CR LF after the text\n"},
    {kFile, "  --file F         send: the text from file F (-: standard input)\n"},
    {kAll, "  --all            ports: also the serial devices no COM name maps to\n"},
    {kForce, "  --force          link: replace an existing link\n"},
    {kAlways, "  -h, --help       this text (COMMAND --help: the command's own)\n"
              "  -V, --version    the version\n"},
};

} // namespace ctl
