// The remembered output masks: one per port name, all of them kept when several writers
// record at once (the window and tolvanectl do), each readable back whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cport/portstate.h"
#include "support/files.h"
#include "support/pty.h"

namespace {

TEST(PortState, NamesOfOnePortShareOneState) {
    support::TempPrefix prefix;
    struct Case {
        const char* Written;
        const char* Read;
        std::string Key;
    };
    const Case cases[] = {
        {"com3", "COM3", "COM3"},
        {"\\\\.\\Com12", "com12", "COM12"},
        {"/dev/serial/by-id/usb-X", "/dev/serial/by-id/usb-X", "/dev/serial/by-id/usb-X"},
        {"rfc2217://rig-pi:2217", "rfc2217://rig-pi:2217", "rfc2217://rig-pi:2217"},
    };
    // Each row stores another mask (0x11, 0x33, 0x55, 0x77), so a read that hit another port's
    // record would show.
    std::uint8_t mask = 0x11;
    for (const Case& c : cases) {
        EXPECT_EQ(cport::PortStateName(c.Written), c.Key);
        ASSERT_TRUE(cport::RememberMask(c.Written, mask));
        std::optional<std::uint8_t> got;
        std::uint32_t error = 0;
        ASSERT_TRUE(cport::RememberedMask(c.Read, got, error)) << error;
        EXPECT_EQ(got, mask) << c.Written;
        mask = static_cast<std::uint8_t>(mask + 0x22);
    }
    // Starts out filled, so the check below proves that the call empties it. A port with no record
    // is a success without a value, not an error.
    std::optional<std::uint8_t> none = 7;
    std::uint32_t error = 0;
    ASSERT_TRUE(cport::RememberedMask("COM4", none, error));
    EXPECT_FALSE(none.has_value());
}

TEST(PortState, WritersAtOnceLoseNothing) {
    support::TempPrefix prefix;
    constexpr int kWriters = 6, kWrites = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            // The high four bits name the writer and the low four the write, so a mask in the
            // wrong place can be traced. The largest is 5 * 16 + 15 = 95, which fits the byte.
            for (int i = 0; i < kWrites; ++i)
                EXPECT_TRUE(cport::RememberMask("COM" + std::to_string(w + 1),
                                                static_cast<std::uint8_t>(w * 16 + i % 16)));
        });
    for (auto& t : writers)
        t.join();
    for (int w = 0; w < kWriters; ++w) {
        std::optional<std::uint8_t> got;
        std::uint32_t error = 0;
        ASSERT_TRUE(cport::RememberedMask("COM" + std::to_string(w + 1), got, error)) << error;
        // The last write has i = 39 and 39 % 16 = 7, so writer 2 must leave 2 * 16 + 7 = 39.
        EXPECT_EQ(got, static_cast<std::uint8_t>(w * 16 + (kWrites - 1) % 16)) << w;
    }
}

TEST(PortState, ARecordThatCannotBeWrittenFailsQuietlyAndIsLeftAlone) {
    support::TempPrefix prefix;
    const std::string junk = "not a hive\r\n";
    support::WriteFile(prefix.Prefix() / "user.reg", junk);
    EXPECT_FALSE(cport::RememberMask("COM3", 0x01));
    std::optional<std::uint8_t> got;
    std::uint32_t error = 0;
    // Unlike a port with no record, a store that cannot be parsed makes the read itself fail and
    // sets error.
    EXPECT_FALSE(cport::RememberedMask("COM3", got, error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(support::ReadFile(prefix.Prefix() / "user.reg"), junk);
}

} // namespace
