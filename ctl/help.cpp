/*
 * Builds the general help and the help for one command from kCommands and kOptionHelp, so an entry
 * added to those tables appears without a change here. Both texts lay out a command through
 * CommandLine and are returned, not printed.
 */
#include <algorithm>
#include <string>

#include "ctl/commandtable.h"
#include "ctl/options.h"

namespace ctl {

namespace {

constexpr std::string_view kHelpHead =
    "Drives the four-relay card from the command line, on the port and settings Tolvane uses.\n";

// The line break right after the opening parenthesis is part of the text: it leaves the blank line
// between the options and "Numbers".
constexpr std::string_view kHelpTail = R"(
Numbers: relay numbers 1 to 4; masks 0 to 255 or 0x and one or two hex digits;
milliseconds in digits; durations as digits with an optional fraction and ms or
s (--for also plain seconds). An option a command does not use is refused.

Linux only: network ports (rfc2217://, socket://), link, unlink, ports --all and
SIGTERM; on Windows a COM name is the system's own port, Ctrl-C and Ctrl-Break
stop as SIGINT does and closing the console as SIGTERM does.

Exit status: 0 done, 1 a port, settings or output failure (cycle: no match in
time; --confirm: a relay's input did not follow), 2 a usage error, 130 (SIGINT)
or 143 (SIGTERM) when stopped before anything was sent, during a pulse (the
relays then went back) or during a cycle (the board's power then came back).
)";

// A command's line in the list: its name and arguments, then what it does from column 19
// (on a line of its own when the words are longer).
std::string CommandLine(const CommandName& C) {
    std::string head = "  " + std::string(C.Name);
    if (!C.Usage.empty())
        head.append(" ").append(C.Usage);
    std::string text = head;
    // A head of 10 characters gets 9 spaces. One of exactly 19 already moves the words to the next
    // line, as no space would be left between them.
    if (head.size() < 19)
        text.append(19 - head.size(), ' ');
    else
        text.append("\n").append(19, ' ');
    // The first piece follows the head; later ones are indented to the same column. About must not
    // be empty, because the line end of the entry is written only in here.
    for (std::size_t at = 0; at < C.About.size();) {
        const std::size_t end = std::min(C.About.find('\n', at), C.About.size());
        if (at > 0)
            text.append(19, ' ');
        text.append(C.About.substr(at, end - at)).append("\n");
        at = end + 1;
    }
    return text;
}

} // namespace

std::string HelpText() {
    std::string text = "Usage: tolvanectl [OPTIONS] COMMAND [ARGS]\n";
    text.append(kHelpHead).append("\nCommands:\n");
    for (const CommandName& c : kCommands)
        text += CommandLine(c);
    // serve has options of its own, after its word.
    text += "  serve            own the card and serve it over HTTP, MQTT and a local\n"
            "                   socket to other tolvanectl runs (Linux; serve --help)\n";
    text += "\nOptions:\n";
    // Text goes in as it stands, so indentation and line ends come from the table.
    for (const OptionHelp& o : kOptionHelp)
        text.append(o.Text);
    text.append(kHelpTail);
    return text;
}

std::string HelpText(Command Cmd) {
    // Starts at the first entry so that the pointer is valid even for a Cmd that the table does
    // not hold; such a command gets the first entry's help.
    const CommandName* command = &kCommands[0];
    for (const CommandName& c : kCommands)
        if (c.Cmd == Cmd)
            command = &c;
    std::string text = "Usage: tolvanectl " + std::string(command->Name);
    if (command->Takes != 0)
        text += " [OPTIONS]";
    if (!command->Usage.empty())
        text.append(" ").append(command->Usage);
    text.append("\n\n").append(CommandLine(*command));
    text += "\nOptions:\n";
    // One shared bit is enough: with Takes 4, an option of Kind 6 is listed. With Takes 0 only the
    // kAlways options remain.
    for (const OptionHelp& o : kOptionHelp)
        if (o.Kind & (command->Takes | kAlways))
            text.append(o.Text);
    text += "\ntolvanectl --help lists every command; the manual page tells more.\n";
    return text;
}

} // namespace ctl
