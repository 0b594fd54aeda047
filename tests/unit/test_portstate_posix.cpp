// The remembered relay state: one per line, however the line is named, all of it kept when
// several writers record at once (the window, tolvanectl and the service do), each record
// readable back whole, in a small file of the line's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cport/portstate.h"
#include "platform/os/winerror.h"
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

namespace fs = std::filesystem;

std::string Record(const support::TempPrefix& Prefix, std::string_view FileName) {
    return support::ReadFile(Prefix.Prefix() / "ports" / FileName);
}

TEST(PortState, ALineIsKeyedByWhatItIsNotByHowItWasNamed) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com3");
    // A stable name of the device, as udev makes them under /dev/serial/by-id.
    const fs::path byId = prefix.Root() / "usb-Relay_Card_0001-if00-port0";
    fs::create_symlink(card.SlavePath(), byId);
    fs::create_symlink("RFC2217://Rig-Pi:2217", prefix.DosDevices() / "com5");
    struct Case {
        std::vector<std::string> Names; // every one names the same line
        std::string Key;
    };
    const Case cases[] = {
        {{"COM3", "com3", "\\\\.\\Com3", card.SlavePath(), byId.string()}, card.SlavePath()},
        {{"COM5", "rfc2217://rig-pi:2217", "Rfc2217://RIG-PI:2217"}, "rfc2217://rig-pi:2217"},
        {{"socket://[::1]:7000", "SOCKET://[::1]:7000"}, "socket://[::1]:7000"},
        // No device behind it: the name is all there is.
        {{"COM9", "com9"}, "COM9"},
    };
    std::uint8_t mask = 0x01;
    for (const Case& c : cases) {
        for (const std::string& name : c.Names)
            EXPECT_EQ(cport::PortStateKey(name), c.Key) << name;
        // Written through one name, read through each of the others.
        for (const std::string& written : c.Names) {
            ASSERT_TRUE(cport::RememberMask(written, mask)) << written;
            for (const std::string& read : c.Names) {
                cport::PortState state;
                ASSERT_EQ(cport::ReadPortState(read, state), os::kErrorSuccess) << read;
                EXPECT_EQ(state.Mask, mask) << written << " then " << read;
            }
            mask = static_cast<std::uint8_t>(mask * 3 + 1);
        }
    }
    // The lines kept apart: each has the last mask written through its own names.
    cport::PortState com3, com5;
    ASSERT_EQ(cport::ReadPortState("COM3", com3), os::kErrorSuccess);
    ASSERT_EQ(cport::ReadPortState("COM5", com5), os::kErrorSuccess);
    EXPECT_NE(com3.Mask, com5.Mask);
    // The file names say which line they hold and name nothing outside the folder.
    EXPECT_NE(Record(prefix, "rfc2217%3A%2F%2Frig-pi%3A2217.reg").find("\"Mask\"=dword:"),
              std::string::npos);
}

TEST(PortState, ARecordHoldsTheWholeStateAndAFrameKeepsNamesAndMap) {
    support::TempPrefix prefix;
    cport::PortState state;
    state.Mask = 0x05;
    state.Unknown = true;
    state.Relays[0] = {"dut-power", cport::ModemInput::CTS, cport::Confirmation::Confirmed};
    state.Relays[2] = {"Fan_2", cport::ModemInput::RI, cport::Confirmation::Unconfirmed};
    state.Relays[3].ConfirmBy = cport::ModemInput::RLSD;
    {
        cport::PortStateLock lock;
        ASSERT_EQ(cport::PortStateLock::Take("COM3", lock), os::kErrorSuccess);
        ASSERT_EQ(lock.Write(state), os::kErrorSuccess);
    }
    cport::PortState back;
    ASSERT_EQ(cport::ReadPortState("com3", back), os::kErrorSuccess);
    EXPECT_EQ(back, state);
    EXPECT_EQ(cport::RelayByName(back, "DUT-POWER"), 1);
    EXPECT_EQ(cport::RelayByName(back, "fan_2"), 3);
    EXPECT_EQ(cport::RelayByName(back, "fan"), std::nullopt);
    // A frame makes the card's state known again and every relay only remembered.
    ASSERT_TRUE(cport::RememberMask("COM3", 0x0C));
    ASSERT_EQ(cport::ReadPortState("COM3", back), os::kErrorSuccess);
    cport::PortState expected = state;
    expected.Mask = 0x0C;
    expected.Unknown = false;
    for (auto& relay : expected.Relays)
        relay.Status = cport::Confirmation::Remembered;
    EXPECT_EQ(back, expected);
    // A line lost with frames on their way makes it unknown, and nothing else.
    ASSERT_TRUE(cport::ForgetCardState("COM3"));
    ASSERT_EQ(cport::ReadPortState("COM3", back), os::kErrorSuccess);
    expected.Unknown = true;
    EXPECT_EQ(back, expected);
    // The hive is not where it went: user.reg is never written for it.
    EXPECT_FALSE(fs::exists(prefix.Prefix() / "user.reg"));
}

TEST(PortState, ALineWithoutARecordReadsTheEarlierStoresMask) {
    support::TempPrefix prefix;
    const std::string hive =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tolvane\\OutputMask]\r\n"
        "\"COM3\"=dword:00000005\r\n\"COM4\"=dword:00000009\r\n";
    support::WriteFile(prefix.Prefix() / "user.reg", hive);
    cport::PortState state;
    ASSERT_EQ(cport::ReadPortState("com3", state), os::kErrorSuccess);
    EXPECT_EQ(state.Mask, 0x05);
    ASSERT_TRUE(cport::RememberMask("COM3", 0x06));
    ASSERT_EQ(cport::ReadPortState("COM3", state), os::kErrorSuccess);
    EXPECT_EQ(state.Mask, 0x06);
    ASSERT_EQ(cport::ReadPortState("COM4", state), os::kErrorSuccess);
    EXPECT_EQ(state.Mask, 0x09);
    EXPECT_EQ(support::ReadFile(prefix.Prefix() / "user.reg"), hive);
}

TEST(PortState, RelayNamesAreCheckedWhereverTheyAreGiven) {
    struct Case {
        const char* Name;
        bool Valid;
    };
    const Case cases[] = {
        {"dut-power", true},
        {"Fan_2", true},
        {"a", true},
        {"abcdefghijklmnopqrstuvwxyz012345", true}, // the longest
        {"abcdefghijklmnopqrstuvwxyz0123456", false},
        {"", false},
        {"1", false},
        {"2fan", false},
        {"-x", false},
        {"_x", false},
        {"fan power", false},
        {"fan/1", false},
        {"l\xc3\xbc" "fter", false},
    };
    support::TempPrefix prefix;
    cport::PortStateLock lock;
    ASSERT_EQ(cport::PortStateLock::Take("COM3", lock), os::kErrorSuccess);
    for (const Case& c : cases) {
        EXPECT_EQ(cport::CheckRelayName(c.Name).empty(), c.Valid) << c.Name;
        cport::PortState state;
        state.Relays[1].Name = c.Name;
        if (!*c.Name)
            continue; // empty is "no name" in a state
        EXPECT_EQ(cport::CheckRelayNames(state).empty(), c.Valid) << c.Name;
        EXPECT_EQ(lock.Write(state), c.Valid ? os::kErrorSuccess : os::kErrorInvalidParameter)
            << c.Name;
    }
    cport::PortState twice;
    twice.Relays[0].Name = "fan";
    twice.Relays[3].Name = "FAN";
    EXPECT_NE(cport::CheckRelayNames(twice).find("relays 1 and 4"), std::string::npos);
    EXPECT_EQ(lock.Write(twice), os::kErrorInvalidParameter);
    // What was refused left the last good record.
    cport::PortState back;
    ASSERT_EQ(lock.Read(back), os::kErrorSuccess);
    EXPECT_EQ(back.Relays[1].Name, "abcdefghijklmnopqrstuvwxyz012345");
}

TEST(PortState, ADamagedRecordIsReportedAndLeftAsItIs) {
    const std::string section = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tolvane\\Ports\\COM3]\n";
    const std::string cases[] = {
        "not a record\n",
        section + "\"Mask\"=dword:00000100\n",
        section + "\"Mask\"=\"5\"\n",
        section + "\"Unknown\"=dword:00000002\n",
        section + "\"Relay2Name\"=\"2fan\"\n",
        section + "\"Relay1Name\"=\"fan\"\n\"Relay2Name\"=\"Fan\"\n",
        section + "\"Relay1Confirm\"=\"DTR\"\n",
        section + "\"Relay1Status\"=\"Sure\"\n",
    };
    for (const std::string& text : cases) {
        support::TempPrefix prefix;
        const fs::path record = prefix.Prefix() / "ports" / "COM3.reg";
        support::WriteFile(record, text);
        cport::PortState state;
        EXPECT_EQ(cport::ReadPortState("COM3", state), os::kErrorBadDb) << text;
        EXPECT_FALSE(cport::RememberMask("COM3", 0x01)) << text;
        EXPECT_FALSE(cport::ForgetCardState("COM3")) << text;
        EXPECT_EQ(support::ReadFile(record), text);
    }
}

TEST(PortState, TheLockHoldsEveryOtherChangerOffTheLine) {
    support::TempPrefix prefix;
    // Read, change and write back under the lock, by many at once: no change is lost.
    constexpr int kChangers = 5, kChanges = 30;
    std::vector<std::thread> changers;
    for (int c = 0; c < kChangers; ++c)
        changers.emplace_back([c] {
            for (int i = 0; i < kChanges; ++i) {
                cport::PortStateLock lock;
                // Each through a name of its own for the same line.
                ASSERT_EQ(cport::PortStateLock::Take(c % 2 ? "COM3" : "\\\\.\\com3", lock),
                          os::kErrorSuccess);
                cport::PortState state;
                ASSERT_EQ(lock.Read(state), os::kErrorSuccess);
                state.Mask = static_cast<std::uint8_t>(state.Mask.value_or(0) + 1);
                ASSERT_EQ(lock.Write(state), os::kErrorSuccess);
            }
        });
    for (auto& t : changers)
        t.join();
    cport::PortState state;
    ASSERT_EQ(cport::ReadPortState("COM3", state), os::kErrorSuccess);
    EXPECT_EQ(state.Mask, kChangers * kChanges);

    // A waiter that gives up is told so; once the holder lets go it gets the lock, and a
    // reader never waits for it.
    cport::PortStateLock held;
    ASSERT_EQ(cport::PortStateLock::Take("COM3", held), os::kErrorSuccess);
    std::atomic<int> asked{0};
    cport::PortStateLock waiter;
    EXPECT_EQ(cport::PortStateLock::Take("com3", waiter, [&] { return ++asked >= 3; }),
              os::kErrorOperationAborted);
    EXPECT_FALSE(waiter.Held());
    EXPECT_EQ(asked.load(), 3);
    EXPECT_FALSE(cport::RememberMask("COM3", 0x01, 0));
    ASSERT_EQ(cport::ReadPortState("COM3", state), os::kErrorSuccess);
    // Another line is not held.
    EXPECT_TRUE(cport::RememberMask("COM4", 0x01, 0));
    held.Release();
    EXPECT_TRUE(cport::RememberMask("COM3", 0x02, 0));
    EXPECT_EQ(cport::PortStateLock::Take("COM3", waiter, [] { return true; }), os::kErrorSuccess);
    cport::PortStateLock unheld;
    EXPECT_EQ(unheld.Write(state), os::kErrorInvalidHandle);
    EXPECT_EQ(unheld.Read(state), os::kErrorInvalidHandle);
}

} // namespace
