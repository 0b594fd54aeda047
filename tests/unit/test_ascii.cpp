// Letter case as names and setting texts are compared: ASCII letters only, bytes unsigned.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/os/ascii.h"

namespace {

struct NoCaseCase {
    std::string_view A, B;
    bool Equal;
    bool Less; // A before B
};

constexpr NoCaseCase kCases[] = {
    {"COM3", "com3", true, false},
    {"Software\\Quarn", "SOFTWARE\\quarn", true, false},
    {"", "", true, false},
    {"COM1", "COM10", false, true},
    {"COM10", "com2", false, true},
    {"com2", "COM10", false, false},
    // Letters fold to lower case, so '[' (just after 'Z') sorts before every letter.
    {"[", "Z", false, true},
    {"Z", "[", false, false},
    // Bytes above 0x7F are unsigned, after every ASCII letter, and never folded: Latin-1 and
    // UTF-8 A and a umlaut differ.
    {"z", "\xE4", false, true},
    {"\xE4", "z", false, false},
    {"\xC4", "\xE4", false, true},
    {"\xC3\x84", "\xC3\xA4", false, true},
};

TEST(AsciiCase, ComparesAndOrdersAsWindowsDoes) {
    for (const NoCaseCase& c : kCases) {
        EXPECT_EQ(os::EqualNoCase(c.A, c.B), c.Equal) << c.A << " / " << c.B;
        EXPECT_EQ(os::LessNoCase(c.A, c.B), c.Less) << c.A << " / " << c.B;
    }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(os::AsciiLowered("HKEY_Local_Machine\\@Z[\xC4\xE4"),
              "hkey_local_machine\\@z[\xC4\xE4");
    EXPECT_EQ(os::AsciiUppered("com3 `a{\xE4"), "COM3 `A{\xE4");
    EXPECT_TRUE(os::StartsWithNoCase("Com12", "com"));
    EXPECT_FALSE(os::StartsWithNoCase("co", "com"));
}

} // namespace
