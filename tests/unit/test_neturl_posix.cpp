// The URLs that name network serial ports, and the texts that only look like one.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/serial/net/neturl.h"

namespace {

using os::NetScheme;

struct UrlCase {
    const char* Text;
    bool Valid;
    NetScheme Scheme;
    const char* Host;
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
        ASSERT_EQ(url.has_value(), c.Valid) << c.Text;
        if (!url)
            continue;
        EXPECT_EQ(url->Scheme, c.Scheme) << c.Text;
        EXPECT_EQ(url->Host, c.Host) << c.Text;
        EXPECT_EQ(url->Port, c.Port) << c.Text;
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
