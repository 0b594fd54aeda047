// Store and Load from the window's buttons, against a real hive in the test's prefix.
#include <fstream>
#include <sstream>

#include "program_fixture.h"
#include "support/files.h"

namespace {

using support::ReadFile;

TEST_F(ProgramTest, StoreWritesTheBasicSettingsAndLoadBringsThemBackWithoutReopening) {
    Start();
    FormTolvane->ButtonStore->Click();
    ASSERT_TRUE(errors.empty());
    const std::string hive = ReadFile(prefix.Prefix() / "system.reg");
    EXPECT_NE(hive.find("[HKEY_LOCAL_MACHINE\\Software\\Quarn]"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Port\"=\"Com3\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"FlowControl\"=\"None\""), std::string::npos) << hive;

    int closes = 0;
    ComPort->OnAfterClose = [&](vcl::TObject*) { ++closes; };
    FormTolvane->ButtonLoad->Click();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(closes, 0); // same name: the open port is not reopened
    EXPECT_TRUE(ComPort->Connected());
    EXPECT_EQ(ComPort->Port(), "Com3");
    ComPort->OnAfterClose = nullptr; // the port closes at teardown, after closes is gone
}

TEST_F(ProgramTest, LoadOfAnEmptyKeyWithThePortOpenFailsAndLeavesItClosed) {
    Start();
    FormTolvane->ButtonLoad->Click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to load settings");
    EXPECT_FALSE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
    EXPECT_EQ(ComPort->Port(), "");

    FormTolvane->ButtonOpen->Click(); // the empty name names no device
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Unable to open com port (win error code: 2)");
}

} // namespace
