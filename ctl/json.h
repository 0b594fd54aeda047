// tolvanectl's JSON output: one object a line (the manual page gives each command's fields).
// Bytes from the line go out twice: as text (each byte that is not UTF-8 replaced by U+FFFD)
// and as hex, which keeps them exactly.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ctl {

using Json = nlohmann::ordered_json;

// The object's text, one line with its LF; invalid UTF-8 in a string is replaced.
std::string JsonLine(const Json& Object);

// Bytes in lower-case hex, two digits each, nothing between.
std::string HexText(std::string_view Bytes);

} // namespace ctl
