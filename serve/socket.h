// The local socket: other tolvanectl runs on a port the service holds send their relay
// commands through it, instead of failing to open a port that is taken. One socket per
// card, named by the card's line, in the service's runtime folder (under systemd
// $RUNTIME_DIRECTORY, a folder per configuration in /run/tolvane; else
// $XDG_RUNTIME_DIR/tolvane), mode 0660: whoever may enter the folder and is in the service's
// group (dialout for the system's) may switch the card, as whoever may open the device could.
//
// One request per connection, one line: [assume=MASK] [wait=MS] VERB ARGS, VERB one of
// on|off|toggle RELAY..., pulse MS RELAY..., mask MASK, state; RELAY a number or a name. The
// answer: "ok MASK" (two hex digits, or "-" when none is known) or "error KIND MESSAGE",
// then, for wait=MS, "data HEX" lines with what the card sent until it was quiet for MS, and
// "end".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/fd_posix.h"
#include "serve/service.h"

namespace serve {

std::unique_ptr<Face> MakeSocketFace();

// The socket's file name for the line Port opens (cport::PortStateKey of it).
std::string SocketName(std::string_view Port);
// The folders a service's sockets are looked for in, the service's own first.
std::vector<std::string> SocketFolders();

// A connection to the service's socket at Path; holds nothing when none answers there (or
// the path is too long for a socket's name).
os::UniqueFd ConnectToSocket(const std::string& Path);

// The longest request line.
inline constexpr std::size_t kMaxSocketRequest = 512;

} // namespace serve
