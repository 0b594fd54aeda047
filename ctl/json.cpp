/*
 * Formats an object as one line of JSON, and bytes as hex text.
 */
#include "ctl/json.h"

namespace ctl {

std::string JsonLine(const Json& Object) {
    return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string HexText(std::string_view Bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(Bytes.size() * 2);
    // Taken as unsigned, since a negative char would index outside the digits; 0xe9 gives "e9".
    for (unsigned char c : Bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

} // namespace ctl
