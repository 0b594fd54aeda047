// The relay state store on the real registry: a key per line under
// HKEY_CURRENT_USER\Software\Tolvane\Ports, a named mutex per line.
#include "platform/os/windows_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/cport/portstate.h"
#include "platform/os/registry.h"

namespace {

using os::reg::Access;
using os::reg::Key;
using os::reg::Root;

// Each test starts without any remembered state and leaves none.
class PortStateTest : public ::testing::Test {
protected:
    PortStateTest() { Clear(); }
    ~PortStateTest() override { Clear(); }
    // The store's own keys under the current user, not a path per process, so two runs at once
    // would disturb each other. OutputMask has to go too: a mask left there would be read for a
    // line without a record.
    static void Clear() {
        ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tolvane\\Ports");
        ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tolvane\\OutputMask");
    }
    // A key that cannot be opened gives an empty list.
    static std::vector<std::string> ValueNames(const std::string& Line) {
        Key key;
        std::vector<std::pair<std::string, os::reg::Value>> values;
        if (Key::Open(Root::CurrentUser, "Software\\Tolvane\\Ports\\" + Line, Access::Read, false,
                      key) == os::kErrorSuccess)
            key.EnumValues(values);
        std::vector<std::string> names;
        for (const auto& [name, value] : values)
            names.push_back(name);
        std::sort(names.begin(), names.end()); // the registry keeps them in no set order
        return names;
    }
};

TEST_F(PortStateTest, ALineKeepsItsWholeStateInAKeyOfItsOwn) {
    // Case and the device prefix must not matter, or one line would get several records.
    for (const char* name : {"COM3", "com3", "\\\\.\\Com3"})
        EXPECT_EQ(cport::PortStateKey(name), "COM3") << name;
    cport::PortState state;
    state.Mask = 0x05;
    state.Unknown = true;
    state.Relays[0] = {"dut-power", cport::ModemInput::CTS, cport::Confirmation::Confirmed};
    {
        cport::PortStateLock lock;
        ASSERT_EQ(cport::PortStateLock::Take("com3", lock), os::kErrorSuccess);
        ASSERT_EQ(lock.Write(state), os::kErrorSuccess);
    }
    cport::PortState back;
    ASSERT_EQ(cport::ReadPortState("\\\\.\\COM3", back), os::kErrorSuccess);
    EXPECT_EQ(back, state);
    // Relays[0] is stored as Relay1. The relays left at their defaults have no values.
    EXPECT_EQ(ValueNames("COM3"), (std::vector<std::string>{"Mask", "Relay1Confirm", "Relay1Name",
                                                            "Relay1Status", "Unknown"}));
    // A frame leaves the names and the map, and what it no longer holds goes from the key.
    ASSERT_TRUE(cport::RememberMask("COM3", 0x0C));
    ASSERT_EQ(cport::ReadPortState("COM3", back), os::kErrorSuccess);
    EXPECT_EQ(back.Mask, 0x0C);
    EXPECT_FALSE(back.Unknown);
    EXPECT_EQ(back.Relays[0].Name, "dut-power");
    // Writing a mask without asking the device lowers Confirmed to Remembered. That state has no
    // value of its own, so Relay1Status goes, as Unknown does once it is false.
    EXPECT_EQ(back.Relays[0].Status, cport::Confirmation::Remembered);
    EXPECT_EQ(ValueNames("COM3"),
              (std::vector<std::string>{"Mask", "Relay1Confirm", "Relay1Name"}));
}

TEST_F(PortStateTest, ALineWithoutARecordReadsTheEarlierStoresMask) {
    Key key;
    ASSERT_EQ(Key::Open(Root::CurrentUser, "Software\\Tolvane\\OutputMask", Access::All, true, key),
              os::kErrorSuccess);
    ASSERT_EQ(key.SetValue("COM4", os::reg::DwordValue(9)), os::kErrorSuccess);
    cport::PortState state;
    ASSERT_EQ(cport::ReadPortState("com4", state), os::kErrorSuccess);
    EXPECT_EQ(state.Mask, 9);
    // COM5 is in neither place: that is success without a mask, and the 9 still in state must be
    // cleared.
    ASSERT_EQ(cport::ReadPortState("COM5", state), os::kErrorSuccess);
    EXPECT_EQ(state.Mask, std::nullopt);
}

TEST_F(PortStateTest, TheLockHoldsEveryOtherChangerOffTheLine) {
    // 4 times 20 is 80, which fits the 8 bits the mask is cast to.
    constexpr int kChangers = 4, kChanges = 20;
    std::vector<std::thread> changers;
    for (int c = 0; c < kChangers; ++c)
        changers.emplace_back([] {
            for (int i = 0; i < kChanges; ++i) {
                // Taken anew for each change and released at the end of the turn, so the threads
                // alternate. The read and the write must lie under the same lock: two threads
                // reading 7 would both write 8, and the sum would fall short of 80.
                cport::PortStateLock lock;
                ASSERT_EQ(cport::PortStateLock::Take("COM3", lock), os::kErrorSuccess);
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

    cport::PortStateLock held;
    ASSERT_EQ(cport::PortStateLock::Take("COM3", held), os::kErrorSuccess);
    // This has to be another thread, because a Windows mutex lets the thread that owns it take it
    // again.
    std::thread waiter([] {
        cport::PortStateLock lock;
        int asked = 0;
        // The callback is asked while Take waits. It returns true the third time, and Take then
        // gives up with an error instead of waiting on.
        EXPECT_EQ(cport::PortStateLock::Take("com3", lock, [&] { return ++asked >= 3; }),
                  os::kErrorOperationAborted);
        EXPECT_TRUE(cport::RememberMask("COM4", 1, 0)); // another line is free
    });
    // Joined before the release, so the waiter cannot get the lock after all.
    waiter.join();
    held.Release();
    EXPECT_TRUE(cport::RememberMask("COM3", 2, 0));
}

} // namespace
