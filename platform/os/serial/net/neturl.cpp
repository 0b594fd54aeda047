#include "platform/os/serial/net/neturl.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/os/ascii.h"

namespace os {

namespace {

bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// A dotted quad: four decimal numbers 0..255 without leading zeros.
bool IsIpv4Literal(std::string_view Text) {
    int parts = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < Text.size() && digits < 4 && Text[digits] >= '0' && Text[digits] <= '9')
            value = value * 10 + unsigned(Text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && Text[0] == '0'))
            return false;
        Text.remove_prefix(digits);
        if (++parts < 4) {
            if (Text.empty() || Text.front() != '.')
                return false;
            Text.remove_prefix(1);
        }
    }
    return Text.empty();
}

// An IPv6 address in its text form (RFC 4291 2.2): eight groups of one to four hex digits,
// one run of zero groups written "::", the last two groups perhaps as a dotted quad. No
// zone: a link-local address needs an interface, and a port name cannot carry one.
bool IsIpv6Literal(std::string_view Text) {
    constexpr int kGroups = 8;
    int groups = 0;
    bool elided = false;
    if (Text.starts_with("::")) {
        elided = true;
        Text.remove_prefix(2);
    }
    while (!Text.empty()) {
        const auto colon = Text.find(':');
        const std::string_view group = Text.substr(0, colon);
        if (colon == Text.npos && group.find('.') != group.npos) {
            // The dotted quad ends the address and stands for two groups.
            if (!IsIpv4Literal(group))
                return false;
            groups += 2;
            break;
        }
        if (group.empty() || group.size() > 4 ||
            !std::all_of(group.begin(), group.end(), IsHexDigit))
            return false;
        ++groups;
        if (colon == Text.npos)
            break;
        Text.remove_prefix(colon + 1);
        if (Text.starts_with(":")) {
            if (elided)
                return false; // "::" once only
            elided = true;
            Text.remove_prefix(1);
        } else if (Text.empty()) {
            return false; // a single ":" at the end
        }
    }
    return elided ? groups < kGroups : groups == kGroups;
}

} // namespace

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
        // Brackets hold an address, never a name: nothing in them is looked up.
        if (!IsIpv6Literal(host))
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
