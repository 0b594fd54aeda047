#include "platform/os/serial/net/neturl.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/os/ascii.h"

namespace os {

bool LooksLikeUrl(std::string_view Text) noexcept {
    const auto sep = Text.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return false;
    const auto alpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
    if (!alpha(Text[0]))
        return false;
    return std::all_of(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(sep), [&](char C) {
        return alpha(C) || (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.';
    });
}

std::optional<NetUrl> ParseNetUrl(std::string_view Text) {
    const auto sep = Text.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    NetUrl url;
    const std::string_view scheme = Text.substr(0, sep);
    if (EqualNoCase(scheme, "rfc2217"))
        url.Scheme = NetScheme::Rfc2217;
    else if (EqualNoCase(scheme, "socket"))
        url.Scheme = NetScheme::Socket;
    else
        return std::nullopt;
    std::string_view rest = Text.substr(sep + 3);
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos)
            return std::nullopt;
    } else {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(0, colon);
        rest.remove_prefix(colon);
        constexpr std::string_view kHostChars = "abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
        if (host.empty() || host.find_first_not_of(kHostChars) != host.npos ||
            host.front() == '-' || host.front() == '.')
            return std::nullopt;
    }
    if (rest.size() < 2 || rest.front() != ':' || rest[1] == '0')
        return std::nullopt;
    rest.remove_prefix(1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (ec != std::errc() || end != rest.data() + rest.size() || port == 0 || port > 65535)
        return std::nullopt;
    url.Host = std::string(host);
    url.Port = static_cast<std::uint16_t>(port);
    return url;
}

} // namespace os
