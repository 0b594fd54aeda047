// The URLs that name network serial ports, and the texts that only look like one.
#include <optional>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/serial/net/neturl.h"

namespace {

using os::NetScheme;

// Runs tables of texts through two functions: ParseNetUrl, which gives a scheme, host and port or
// nothing at all, and LooksLikeUrl, which answers only whether a text has the shape of a URL. The
// tests share no state and open no port, so their order does not matter.
struct UrlCase {
    const char* Text;
    // When false, the fields below are mere fillers: the loop moves on before comparing them.
    bool Valid;
    NetScheme Scheme;
    // Expected without brackets and with its letter case kept: "[::1]" gives "::1",
    // "Rig.Example.org" stays as typed.
    const char* Host;
    // The rows pin both ends of the range: 1 and 65535 pass, 0 and 65536 do not, nor does a
    // leading zero as in 02217.
    unsigned Port;
};

TEST(NetUrl, SchemeHostAndPortOrNothing) {
    const UrlCase cases[] = {
        {"rfc2217://rig-pi:2217", true, NetScheme::Rfc2217, "rig-pi", 2217},
        {"socket://192.168.1.20:4001", true, NetScheme::Socket, "192.168.1.20", 4001},
        {"RFC2217://Rig.Example.org:1", true, NetScheme::Rfc2217, "Rig.Example.org", 1},
        {"Socket://[::1]:65535", true, NetScheme::Socket, "::1", 65535},
        {"rfc2217://[fe80::1%eth0]:2217", false, {}, "", 0},
        {"rfc2217://rig-pi:65536", false, {}, "", 0},
        {"rfc2217://rig-pi:0", false, {}, "", 0},
        {"rfc2217://rig-pi:02217", false, {}, "", 0},
        {"rfc2217://rig-pi:", false, {}, "", 0},
        {"rfc2217://rig-pi", false, {}, "", 0},
        {"rfc2217://:2217", false, {}, "", 0},
        {"rfc2217://rig-pi:2217/", false, {}, "", 0},
        {"rfc2217://user@rig-pi:2217", false, {}, "", 0},
        {"rfc2217://-rig:2217", false, {}, "", 0},
        {"rfc2217://[::1:2217", false, {}, "", 0},
        {"rfc2217://[]:2217", false, {}, "", 0},
        {"telnet://rig-pi:2217", false, {}, "", 0},
        {"rfc2217:/rig-pi:2217", false, {}, "", 0},
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    for (const auto& c : cases) {
        const auto url = os::ParseNetUrl(c.Text);
        // A mismatch ends the whole test here, so an unexpected parse is never compared with
        // filler fields.
        ASSERT_EQ(url.has_value(), c.Valid) << c.Text;
        if (!url)
            continue;
        EXPECT_EQ(url->Scheme, c.Scheme) << c.Text;
        EXPECT_EQ(url->Host, c.Host) << c.Text;
        EXPECT_EQ(url->Port, c.Port) << c.Text;
    }
}

// Brackets hold an IPv6 address and nothing else: what is no address there is refused by the
// parser, so the port is missing (kErrorFileNotFound) at once and no name is looked up.
TEST(NetUrl, BracketsHoldOnlyAnIpv6Address) {
    // An address has eight groups, and "::" must replace at least one: seven groups before it
    // pass, eight do not. A dotted IPv4 tail counts as two, so six groups may precede it but not
    // seven.
    const std::pair<const char*, bool> cases[] = {
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"fc00::1", true},
        {"FC00:0:0:0:0:0:0:1", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7::", true},
        {"::ffff:192.0.2.1", true},
        {"64:ff9b::10.0.0.1", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {".fc00::1", false},
        {"fc00::1.", false},
        {"fc00::1::2", false},
        {":::", false},
        {":1", false},
        {"1:", false},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"12345::", false},
        {"::g", false},
        {"192.0.2.1", false},
        {"::1.2.3", false},
        {"::1.2.3.4.5", false},
        {"::256.0.0.1", false},
        {"::01.2.3.4", false},
        {"::1.2.3.4:5", false},
        {"1:2:3:4:5:6:7:1.2.3.4", false},
        {"...", false},
        {"::.", false},
    };
    for (auto [host, valid] : cases) {
        // Scheme and port are fixed and valid, so the bracketed text alone decides the result.
        const std::string text = std::string("rfc2217://[") + host + "]:2217";
        const auto url = os::ParseNetUrl(text);
        ASSERT_EQ(url.has_value(), valid) << text;
        if (url) {
            EXPECT_EQ(url->Host, host) << text;
        }
    }
}

TEST(NetUrl, AnyTextOfTheShapeLooksLikeAUrlSoNoPathIsTried) {
    const std::pair<const char*, bool> cases[] = {
        {"rfc2217://rig-pi:2217", true},
        {"http://x", true},
        {"git+ssh://x", true},
        {"/dev/ttyUSB0", false},
        {"../pts/3", false},
        {"://x", false},
        {"1abc://x", false},
        {"/tmp/a://b", false},
    };
    for (auto [text, url] : cases)
        EXPECT_EQ(os::LooksLikeUrl(text), url) << text;
}

} // namespace
