// Storing and loading the port's basic settings against real hive files in a temporary
// prefix, with a pty pair where the port has to be open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/cport/comport.h"
#include "platform/cport/comsetup.h"
#include "support/files.h"
#include "support/pty.h"

namespace {

namespace fs = std::filesystem;
using namespace cport;

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\Quarn";
// The start of a hive file: format line, blank line and the section for the key in kKey. Tests
// append value lines to it, so both constants must name the same key.
constexpr const char* kHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n";

using support::ReadFile;
using support::WriteFile;

// The basic settings as plain values. Tests fill it with brace lists, so the order of the fields
// matters. The custom rate counts only when baud is brCustom.
struct Settings {
    AnsiString port;
    TBaudRate baud;
    int custom;
    TStopBits stop;
    TDataBits data;
    TParityBits parity;
    TFlowControl flow;
};

// Parity and flow control are read from the port first and only one part of each is changed, so
// their other fields keep what the port had.
void Apply(TComPort& Port, const Settings& S) {
    Port.SetPort(S.port);
    Port.SetBaudRate(S.baud);
    Port.SetCustomBaudRate(S.custom);
    Port.SetStopBits(S.stop);
    Port.SetDataBits(S.data);
    TComParity parity = Port.Parity();
    parity.Bits = S.parity;
    Port.SetParity(parity);
    TComFlowControl flow = Port.FlowControl();
    flow.SetFlowControl(S.flow);
    Port.SetFlowControl(flow);
}

// Compares just the fields that Apply sets. The checks do not stop at the first difference, so a
// failed load shows all the settings that are wrong.
void ExpectSettings(const TComPort& Port, const Settings& S) {
    EXPECT_EQ(Port.Port(), S.port);
    EXPECT_EQ(Port.BaudRate(), S.baud);
    EXPECT_EQ(Port.CustomBaudRate(), S.custom);
    EXPECT_EQ(Port.StopBits(), S.stop);
    EXPECT_EQ(Port.DataBits(), S.data);
    EXPECT_EQ(Port.Parity().Bits, S.parity);
    EXPECT_EQ(Port.FlowControl().FlowControl(), S.flow);
}

// Runs Call and gives the code of the EComPort it raised, if any.
template <class F> std::optional<TComErrorCode> Raised(F Call) {
    // Only EComPort is turned into a result. Another exception passes through and fails the test,
    // and an empty result means that nothing was raised.
    try {
        Call();
    } catch (const EComPort& e) {
        // The registry's own number is not shown for a store or load.
        if (e.Code() == TComErrorCode::StoreFailed || e.Code() == TComErrorCode::LoadFailed) {
            EXPECT_EQ(e.WinCode(), -1) << e.Message();
        }
        return e.Code();
    }
    return std::nullopt;
}

class StoreSettingsTest : public ::testing::Test {
protected:
    // The file behind HKEY_LOCAL_MACHINE, and so the one that kKey leads to.
    fs::path SystemHive() const { return prefix_.Prefix() / "system.reg"; }
    // Loads kKey into a port with Before's settings.
    std::optional<TComErrorCode> Load(const std::string& Hive, const Settings& Before) {
        // Replaces the whole hive, so nothing from an earlier load remains. The port then gets
        // known values, which lets a test tell a setting that was loaded from one that was left
        // alone.
        WriteFile(SystemHive(), Hive);
        Apply(port_, Before);
        return Raised([&] { port_.LoadSettings(TStoreType::stRegistry, kKey); });
    }

    // Declared before the port, so the prefix is in place when the port is made and is still there
    // when the port is destroyed.
    support::TempPrefix prefix_;
    TComPort port_{nullptr};
};

const Settings kStartUp = {"Com3",
                           TBaudRate::br9600,
                           9600,
                           TStopBits::sbOneStopBit,
                           TDataBits::dbEight,
                           TParityBits::prNone,
                           TFlowControl::fcNone};

TEST_F(StoreSettingsTest, StoredValuesReadBackUnchanged) {
    const Settings cases[] = {
        kStartUp,
        {"COM12", TBaudRate::br256000, 9600, TStopBits::sbTwoStopBits, TDataBits::dbFive,
         TParityBits::prSpace, TFlowControl::fcHardware},
        {"com1", TBaudRate::brCustom, 250000, TStopBits::sbOne5StopBits, TDataBits::dbSeven,
         TParityBits::prMark, TFlowControl::fcSoftware},
        {"", TBaudRate::br110, 9600, TStopBits::sbOneStopBit, TDataBits::dbSix, TParityBits::prEven,
         TFlowControl::fcNone},
    };
    // Storing and loading use separate components, so a value can only travel through the hive.
    // The cases share one file: the custom rate 250000 of the third must not turn up in the
    // fourth, which expects 9600.
    for (const Settings& s : cases) {
        TComPort stored(nullptr);
        Apply(stored, s);
        ASSERT_FALSE(Raised([&] { stored.StoreSettings(TStoreType::stRegistry, kKey); }));
        TComPort loaded(nullptr);
        ASSERT_FALSE(Raised([&] { loaded.LoadSettings(TStoreType::stRegistry, kKey); }))
            << ReadFile(SystemHive());
        ExpectSettings(loaded, s);
    }
}

TEST_F(StoreSettingsTest, StoreWritesTheBasicSettingsInOrder) {
    Settings s = kStartUp;
    s.baud = TBaudRate::br19200;
    s.stop = TStopBits::sbTwoStopBits;
    s.data = TDataBits::dbSeven;
    s.parity = TParityBits::prOdd;
    s.flow = TFlowControl::fcHardware;
    Apply(port_, s);
    // The hive already holds a value the port does not know and an old parity, to show what a
    // store does to an existing key.
    WriteFile(SystemHive(), std::string(kHead) + "\"Kept\"=\"by hand\"\n\"Parity\"=\"Even\"\n");
    port_.StoreSettings(TStoreType::stRegistry, kKey);
    // "Kept" survives, and "Parity" is replaced where it stands, ahead of the rest. The new values
    // follow in the order they are stored. There is no CustomBaudRate, since the rate is not a
    // custom one.
    EXPECT_EQ(ReadFile(SystemHive()), std::string(kHead) + "\"Kept\"=\"by hand\"\n"
                                                           "\"Parity\"=\"Odd\"\n"
                                                           "\"Port\"=\"Com3\"\n"
                                                           "\"BaudRate\"=\"19200\"\n"
                                                           "\"StopBits\"=\"2\"\n"
                                                           "\"DataBits\"=\"7\"\n"
                                                           "\"FlowControl\"=\"Hardware\"\n\n");

    // Starts again without a file, so the text below cannot come from the first store.
    fs::remove(SystemHive());
    port_.SetBaudRate(TBaudRate::brCustom);
    // A negative rate is stored as its 32-bit pattern: -2 becomes fffffffe.
    port_.SetCustomBaudRate(-2);
    port_.StoreSettings(TStoreType::stRegistry, kKey);
    EXPECT_NE(ReadFile(SystemHive())
                  .find("\"BaudRate\"=\"Custom\"\n"
                        "\"CustomBaudRate\"=dword:fffffffe\n"
                        "\"StopBits\"=\"2\"\n"),
              std::string::npos)
        << ReadFile(SystemHive());
}

TEST_F(StoreSettingsTest, RootIsChosenByTheKeyText) {
    struct Case {
        const char* key;
        const char* hive;
        const char* section;
    };
    // The root name is matched in any letter case but written in capitals. The short form HKLM is
    // not recognized and falls back to the current user's hive, with the rest of the path kept. A
    // backslash at the end is dropped.
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE\\Software\\Quarn", "system.reg",
         "[HKEY_LOCAL_MACHINE\\Software\\Quarn]"},
        {"hkey_local_machine\\Software\\Quarn", "system.reg",
         "[HKEY_LOCAL_MACHINE\\Software\\Quarn]"},
        {"HKEY_CURRENT_USER\\Software\\Quarn", "user.reg", "[HKEY_CURRENT_USER\\Software\\Quarn]"},
        {"HKLM\\Software\\Quarn", "user.reg", "[HKEY_CURRENT_USER\\Software\\Quarn]"},
        {"HKEY_LOCAL_MACHINE\\Software\\Quarn\\", "system.reg",
         "[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n"},
    };
    for (const Case& c : cases) {
        // Both hives are removed before each case, so a section that is found was written by this
        // store and not by the one before.
        fs::remove(prefix_.Prefix() / "system.reg");
        fs::remove(prefix_.Prefix() / "user.reg");
        port_.StoreSettings(TStoreType::stRegistry, c.key);
        std::string text = ReadFile(prefix_.Prefix() / c.hive);
        EXPECT_NE(text.find(c.section), std::string::npos) << c.key << "\n" << text;
        EXPECT_EQ(text.find("Quarn\\]"), std::string::npos) << c.key << "\n" << text;
    }
}

TEST_F(StoreSettingsTest, LoadOfNothingStoredGivesDefaultsAndCreatesTheKey) {
    // Every setting except the port name and the custom rate starts away from its default, so a
    // value that the load does not touch can be seen.
    Settings before = kStartUp;
    before.baud = TBaudRate::br115200;
    before.stop = TStopBits::sbTwoStopBits;
    before.data = TDataBits::dbSeven;
    before.parity = TParityBits::prEven;
    before.flow = TFlowControl::fcHardware;
    Apply(port_, before);
    ASSERT_FALSE(fs::exists(SystemHive()));
    EXPECT_FALSE(Raised([&] { port_.LoadSettings(TStoreType::stRegistry, kKey); }));
    // With no values stored, the name becomes empty and rate, stop bits, data bits and parity go
    // to their defaults. Flow control is the exception: it keeps fcHardware from before.
    ExpectSettings(port_, {"", TBaudRate::br9600, 9600, TStopBits::sbOneStopBit, TDataBits::dbEight,
                           TParityBits::prNone, TFlowControl::fcHardware});
    // Even a load that finds nothing leaves the key behind in the hive.
    EXPECT_NE(ReadFile(SystemHive()).find("[HKEY_LOCAL_MACHINE\\Software\\Quarn]"),
              std::string::npos);
    // The empty name then opens nothing.
    EXPECT_EQ(Raised([&] { port_.Open(); }).value_or(TComErrorCode::LoadFailed),
              TComErrorCode::OpenFailed);
}

TEST_F(StoreSettingsTest, LoadsTextsInAnyLetterCaseAndEitherTextType) {
    // The value names differ in case from those a store writes. Type 2 is the registry's
    // expandable text and type 1 its plain text; both are read as they are.
    const std::string hive = std::string(kHead) +
                             "\"port\"=hex(2):25,50,4f,52,54,25,00\n" // "%PORT%", not expanded
                             "\"BAUDRATE\"=hex(1):35,37,36,30,30,00,39,00\n" // cut at the zero
                             "\"stopbits\"=\"1.5\"\n"
                             "\"DataBits\"=\"6\"\n"
                             "\"Parity\"=\"space\"\n"
                             "\"FlowControl\"=\"SOFTWARE\"\n";
    EXPECT_FALSE(Load(hive, kStartUp));
    ExpectSettings(port_, {"%PORT%", TBaudRate::br57600, 9600, TStopBits::sbOne5StopBits,
                           TDataBits::dbSix, TParityBits::prSpace, TFlowControl::fcSoftware});
}

TEST_F(StoreSettingsTest, CustomBaudRateMustBeAFourByteDword) {
    // Stop bits start at two while the hive says one, so the stop bits tell whether the load got
    // past the custom rate.
    const Settings before = {"Com3",
                             TBaudRate::br9600,
                             9600,
                             TStopBits::sbTwoStopBits,
                             TDataBits::dbFive,
                             TParityBits::prOdd,
                             TFlowControl::fcNone};
    struct Case {
        const char* value; // the CustomBaudRate line, or empty for none
        bool ok;
    };
    // The dword 0003d090 is 250000. The failing rows are, in order: no value, the number as text,
    // a dword of 2 bytes, a dword of 5 bytes, and the right 4 bytes under the binary type. Both
    // type and length have to fit.
    const Case cases[] = {
        {"\"CustomBaudRate\"=dword:0003d090\n", true},
        {"", false},
        {"\"CustomBaudRate\"=\"250000\"\n", false},
        {"\"CustomBaudRate\"=hex(4):90,d0\n", false},
        {"\"CustomBaudRate\"=hex(4):90,d0,03,00,00\n", false},
        {"\"CustomBaudRate\"=hex:90,d0,03,00\n", false},
    };
    for (const Case& c : cases) {
        const std::string hive = std::string(kHead) + "\"Port\"=\"Com9\"\n" +
                                 "\"BaudRate\"=\"custom\"\n" + c.value + "\"StopBits\"=\"1\"\n";
        std::optional<TComErrorCode> e = Load(hive, before);
        if (c.ok) {
            EXPECT_FALSE(e) << c.value;
            EXPECT_EQ(port_.CustomBaudRate(), 250000);
            EXPECT_EQ(port_.StopBits(), TStopBits::sbOneStopBit);
        } else {
            EXPECT_EQ(e, TComErrorCode::LoadFailed) << c.value;
            // Applied up to the baud rate, nothing after it.
            EXPECT_EQ(port_.Port(), "Com9");
            // The rate is already brCustom when the load fails, but the number that belongs to it
            // is still the old 9600. A failed load is not rolled back.
            EXPECT_EQ(port_.BaudRate(), TBaudRate::brCustom);
            EXPECT_EQ(port_.CustomBaudRate(), 9600);
            EXPECT_EQ(port_.StopBits(), TStopBits::sbTwoStopBits);
        }
    }
}

TEST_F(StoreSettingsTest, TextValueOfAnotherTypeFailsTheLoad) {
    // Data bits are given as a number, although a store writes them as text. The value 7 would be
    // a valid one, so it is the type alone that fails the load.
    const std::string hive = std::string(kHead) + "\"StopBits\"=\"2\"\n"
                                                  "\"DataBits\"=dword:00000007\n"
                                                  "\"Parity\"=\"Odd\"\n";
    EXPECT_EQ(Load(hive, kStartUp), TComErrorCode::LoadFailed);
    // Settings are applied one by one: the missing name became empty and the stop bits were taken.
    // The load then stopped at the data bits, so the stored parity "Odd" was never reached.
    EXPECT_EQ(port_.Port(), "");
    EXPECT_EQ(port_.StopBits(), TStopBits::sbTwoStopBits);
    EXPECT_EQ(port_.DataBits(), TDataBits::dbEight);
    EXPECT_EQ(port_.Parity().Bits, TParityBits::prNone);
}

TEST_F(StoreSettingsTest, UnparseableHiveFailsBothWaysAndStaysAsItWas) {
    // The closing quote is missing, so the file as a whole cannot be read.
    const std::string damaged = std::string(kHead) + "\"Port\"=\"Com7\n";
    EXPECT_EQ(Load(damaged, kStartUp), TComErrorCode::LoadFailed);
    // Unlike a single bad value, a damaged file changes nothing in the port, since the load fails
    // before the first setting is applied.
    ExpectSettings(port_, kStartUp);
    EXPECT_EQ(Raised([&] { port_.StoreSettings(TStoreType::stRegistry, kKey); }),
              TComErrorCode::StoreFailed);
    // The store has to give up as well. Writing a new file here would lose whatever else the
    // damaged hive holds.
    EXPECT_EQ(ReadFile(SystemHive()), damaged);
}

TEST_F(StoreSettingsTest, StoreFailsWhereThePrefixCannotBe) {
    // A plain file takes the place of the data directory, and no directory can be made below a
    // file, so the store has nowhere to put the hive.
    WriteFile(prefix_.Root() / "file", "plain");
    ::setenv("XDG_DATA_HOME", (prefix_.Root() / "file").c_str(), 1);
    EXPECT_EQ(Raised([&] { port_.StoreSettings(TStoreType::stRegistry, kKey); }),
              TComErrorCode::StoreFailed);
    EXPECT_EQ(ReadFile(prefix_.Root() / "file"), "plain");
    ::setenv("XDG_DATA_HOME", prefix_.Root().c_str(), 1);
    // The failed store did not fall back to the fixture's own prefix either.
    EXPECT_FALSE(fs::exists(SystemHive()));
}

TEST_F(StoreSettingsTest, OpenPortIsNotReopenedBySameName) {
    support::PtyCard card(prefix_, "com3");
    int closes = 0;
    // A reopen has to close the port first, so counting closes shows whether one took place.
    port_.OnAfterClose = [&](vcl::TObject*) { ++closes; };
    port_.SetPort("Com3");
    port_.SetBaudRate(TBaudRate::br19200);
    port_.Open();
    port_.StoreSettings(TStoreType::stRegistry, kKey);
    // Moves the open port away from the stored rate, so the load has something to bring back.
    port_.SetBaudRate(TBaudRate::br4800);
    port_.LoadSettings(TStoreType::stRegistry, kKey);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(port_.Connected());
    EXPECT_EQ(port_.BaudRate(), TBaudRate::br19200);
    // The loaded rate reached the line although the port stayed open: the stored name is the one
    // in use, so no reopen was needed.
    EXPECT_EQ(card.SlaveSpeed(), 19200u);
    // Closed while closes still exists. The handler holds a reference to it, and port_ outlives
    // this function.
    port_.Close();
}

TEST_F(StoreSettingsTest, LoadOfNothingStoredWithThePortOpenEndsClosed) {
    support::PtyCard card(prefix_, "com3");
    port_.SetPort("Com3");
    port_.Open();
    ASSERT_TRUE(card.SlaveHeldOpen());
    // Written out instead of using Raised, because the message is checked too.
    try {
        port_.LoadSettings(TStoreType::stRegistry, kKey);
        ADD_FAILURE() << "the load did not fail";
    } catch (const EComPort& e) {
        // With nothing stored, the empty default name replaces Com3. The port is closed for the
        // change and the empty name cannot be opened. The caller sees this as a failed load, not
        // as a failed open, while the same load on a closed port succeeds.
        EXPECT_EQ(e.Code(), TComErrorCode::LoadFailed);
        EXPECT_EQ(e.Message(), "Failed to load settings");
    }
    EXPECT_FALSE(port_.Connected());
    EXPECT_FALSE(card.SlaveHeldOpen());
    EXPECT_EQ(port_.Port(), "");
}

// A handler that throws while a load or the setup dialog reopens the port must not leave the
// update group open: every later setting of the open port then reaches the line at once.
TEST_F(StoreSettingsTest, AHandlerThrowingDuringTheReopenEndsTheUpdateGroup) {
    support::PtyCard card(prefix_, "com3");
    struct Thrower {
        const char* name;
        std::function<void()> raise;
    };
    // Two unrelated standard exceptions, neither of them an EComPort, so handling that covers only
    // one kind of error would show.
    const Thrower throwers[] = {
        {"runtime_error", [] { throw std::runtime_error("handler failed"); }},
        {"bad_alloc", [] { throw std::bad_alloc(); }},
    };
    struct Reconfiguration {
        const char* name;
        std::function<void(TComPort&)> run;
    };
    const Reconfiguration reconfigurations[] = {
        {"LoadSettings", [](TComPort& P) { P.LoadSettings(TStoreType::stRegistry, kKey); }},
        {"setup dialog",
         [](TComPort& P) {
             // The name is spelled COM3 while the port was opened as Com3, so this path reopens
             // the port just as the load does.
             ApplySetupValues(P, {"COM3", "19200", "8", "1", "None", "None"});
         }},
    };
    // Stored under another spelling of the port's name, so the load reopens the port.
    WriteFile(SystemHive(), std::string(kHead) + "\"Port\"=\"COM3\"\n\"BaudRate\"=\"19200\"\n");
    for (const Thrower& t : throwers) {
        for (const Reconfiguration& r : reconfigurations) {
            SCOPED_TRACE(std::string(r.name) + ", " + t.name);
            TComPort port(nullptr);
            bool armed = false;
            port.OnAfterOpen = [&](vcl::TObject*) {
                // Disarms the handler before it throws, so it throws only once. The flag also
                // serves as proof: if it is still set at the end, the handler never ran and the
                // case has tested nothing.
                if (std::exchange(armed, false))
                    t.raise();
            };
            port.SetPort("Com3");
            port.SetBaudRate(TBaudRate::br9600);
            port.Open();
            ASSERT_EQ(card.SlaveSpeed(), 9600u);
            // Armed only after the first open, which has to succeed; the next OnAfterOpen is then
            // the one from the reopen.
            armed = true;
            bool passedOn = false;
            try {
                // The handler's exception must come out unchanged. Were it turned into an
                // EComPort, the first catch would report it; any other type counts as passed on.
                r.run(port);
            } catch (const EComPort& e) {
                ADD_FAILURE() << "the handler's error became " << e.Message();
            } catch (...) {
                passedOn = true;
            }
            EXPECT_TRUE(passedOn) << "the handler's error was not passed on";
            EXPECT_FALSE(armed) << "the port was not reopened";
            // The handler runs after the port was opened, so its error does not close the port
            // again. The check below needs it open.
            ASSERT_TRUE(port.Connected());
            // 38400 is neither the first rate nor the 19200 of the reconfiguration, so the card
            // can show it only if this call reached the line at once.
            port.SetBaudRate(TBaudRate::br38400);
            EXPECT_EQ(card.SlaveSpeed(), 38400u) << "a setting of the open port was deferred";
            // Frees the card for the next combination, which opens the same name with a new
            // component.
            port.Close();
        }
    }
}

} // namespace
