// The URLs that name network serial ports: rfc2217://HOST:PORT (telnet with the
// COM-PORT-OPTION: line settings and modem lines travel with the data) or socket://HOST:PORT
// (raw TCP, bytes only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

enum class NetScheme { Rfc2217, Socket };

struct NetUrl {
    NetScheme Scheme = NetScheme::Rfc2217;
    std::string Host; // a name or an address; an IPv6 address without its brackets
    std::uint16_t Port = 0;
};

// True when Text has the shape of a URL ("scheme://..."), whatever the scheme: such a name is
// never a device node, and an unknown scheme is a missing port rather than a path.
bool LooksLikeUrl(std::string_view Text) noexcept;

// The scheme, host and port of rfc2217://HOST:PORT or socket://HOST:PORT (scheme in any
// letter case, an IPv6 host in brackets, port 1..65535, nothing after it); nullopt for any
// other text.
std::optional<NetUrl> ParseNetUrl(std::string_view Text);

} // namespace os
