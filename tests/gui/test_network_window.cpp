// The real window on a card behind ser2net: COM3 is linked to the server's URL, and the
// pty behind the server plays the card.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>

#include "platform/cport/portstate.h"
#include "program_fixture.h"
#include "support/process.h"
#include "support/ser2net.h"

namespace {

using support::Ser2net;

class NetworkWindowTest : public ProgramTest, public ::testing::WithParamInterface<Ser2net::Kind> {
protected:
    void StartOnServer(int Connections = 1) {
        card = std::make_unique<support::PtyCard>(prefix, "com9");
        server = std::make_unique<Ser2net>(card->SlavePath(), GetParam(), Connections);
        std::filesystem::create_symlink(server->Url(), prefix.DosDevices() / "com3");
        Start(false);
        WaitForServerDevice();
    }
    // A raw TCP port has no handshake to tell when the server has opened its device and set
    // it up as its config says (9600 baud); bytes passed on before then would meet the pty's
    // cooked defaults.
    void WaitForServerDevice() {
        ASSERT_TRUE(PumpUntil([&] { return card->SlaveHeldOpen() && card->SlaveSpeed() == 9600; }));
    }
    void TearDown() override {
        ProgramTest::TearDown();
        server.reset();
    }

    std::unique_ptr<Ser2net> server;
};

TEST_P(NetworkWindowTest, ButtonsAndTheLogWorkThroughTheServer) {
    StartOnServer();
    ASSERT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    FormTolvane->ButtonRelay2->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x02", 2));
    FormTolvane->ButtonAllOn->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\xFF", 2)); // an IAC byte: escaped and back
    card->Write("OK\xFF\r\n");
    EXPECT_TRUE(
        PumpUntil([&] { return FormTolvane->Memo->Text().find("OK") != std::string::npos; }));
    EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_P(NetworkWindowTest, ServerKilledWhileOpenIsShownOnceAndReopeningAfterARestartWorks) {
    StartOnServer();
    card->Write("hello");
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == "hello"; }));
    server->Kill();
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors,
              std::vector<std::string>{"ClearCommError function failed (win error code: 1117)"});
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close"); // the port stays open

    // The window still answers: the next write fails with the number a vanished device gives.
    FormTolvane->ButtonRelay2->Click();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "WriteFile function failed (win error code: 1117)");
    FormTolvane->ButtonOpen->Click();
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");

    server->Start();
    FormTolvane->ButtonOpen->Click();
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    WaitForServerDevice();
    FormTolvane->ButtonRelay3->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x04", 2));
    card->Write(" again");
    EXPECT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == "hello again"; }));
    EXPECT_EQ(errors.size(), 2u);
}

TEST_P(NetworkWindowTest, OneCardSharedByTheWindowAndTolvanectl) {
    // ser2net serves the card to several connections (the window, tolvanectl listening, and
    // tolvanectl switching): each one's bytes go to the device, and the device's go to all.
    StartOnServer(3);
    ASSERT_EQ(errors, std::vector<std::string>{});
    ctltest::Process listen(TOLVANECTL, {"--reconnect", "listen"});
    // Both hold a connection once the card's first words reach both.
    std::string hello;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listen.Out().find("hello") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
        hello += "hello ";
        card->Write("hello ");
        listen.ReadUntil([](const std::string& O) { return O.find("hello") != O.npos; }, 100);
    }
    ASSERT_NE(listen.Out().find("hello"), std::string::npos) << listen.Err();
    ASSERT_TRUE(
        PumpUntil([&] { return FormTolvane->Memo->Text().find("hello") != std::string::npos; }));
    FormTolvane->ButtonRelay2->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x02", 2));
    const auto on = ctltest::RunToEnd(TOLVANECTL, {"-w", "300", "on", "3"});
    EXPECT_EQ(on.Status, 0) << on.Err;
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x06", 2)); // from the window's mask
    card->Write("OK C 06\r\n");
    EXPECT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text().ends_with("OK C 06\r\n"); }))
        << FormTolvane->Memo->Text();
    EXPECT_TRUE(listen.ReadUntil([](const std::string& O) { return O.ends_with("OK C 06\r\n"); }))
        << listen.Out();
    listen.Signal(SIGINT);
    EXPECT_EQ(listen.Wait(), 130) << listen.Err();
    EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_P(NetworkWindowTest, ALineLostBeforeTheCardAnsweredAFrameMakesTheStateUnknown) {
    StartOnServer();
    struct Case {
        TSpeedButton* Button;
        std::uint8_t Mask;
        bool Answered; // the card answered the frame before the line went
    };
    const Case cases[] = {{FormTolvane->ButtonRelay2, 0x02, true},
                          {FormTolvane->ButtonRelay3, 0x04, false}};
    for (const Case& c : cases) {
        const std::size_t before = errors.size();
        c.Button->Click();
        ASSERT_EQ(card->ReadExactly(2), std::string("C", 1) + static_cast<char>(c.Mask));
        if (c.Answered) {
            card->Write("OK\r\n");
            ASSERT_TRUE(PumpUntil(
                [&] { return FormTolvane->Memo->Text().find("OK") != std::string::npos; }));
        }
        server->Kill();
        ASSERT_TRUE(PumpUntil([&] { return errors.size() > before; }));
        cport::PortState state;
        ASSERT_EQ(cport::ReadPortState("COM3", state), os::kErrorSuccess);
        EXPECT_EQ(state.Mask, c.Mask);
        EXPECT_EQ(state.Unknown, !c.Answered) << int(c.Mask);
        // The line back, for the next case.
        FormTolvane->ButtonOpen->Click();
        server->Start();
        FormTolvane->ButtonOpen->Click();
        ASSERT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
        WaitForServerDevice();
    }
    // tolvanectl will not start from a state the card may not hold.
    const auto on = ctltest::RunToEnd(TOLVANECTL, {"-w", "0", "on", "1"});
    EXPECT_EQ(on.Status, 1);
    EXPECT_NE(on.Err.find("are unknown"), std::string::npos) << on.Err;
    // A frame the card answers makes it known again.
    FormTolvane->ButtonAllOff->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\0", 2));
    cport::PortState state;
    ASSERT_EQ(cport::ReadPortState("COM3", state), os::kErrorSuccess);
    EXPECT_FALSE(state.Unknown);
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, NetworkWindowTest,
                         ::testing::Values(Ser2net::Kind::Rfc2217, Ser2net::Kind::Raw),
                         [](const auto& Info) {
                             return Info.param == Ser2net::Kind::Rfc2217 ? "Rfc2217" : "Socket";
                         });

class NetworkStoreTest : public NetworkWindowTest {};

TEST_P(NetworkStoreTest, StoreAndLoadKeepTheNetworkComNameAndLoadReachesTheServer) {
    StartOnServer();
    FormTolvane->ButtonStore->Click();
    ASSERT_EQ(errors, std::vector<std::string>{});
    std::ifstream in(prefix.Prefix() / "system.reg", std::ios::binary);
    std::stringstream hive;
    hive << in.rdbuf();
    EXPECT_NE(hive.str().find("\"Port\"=\"Com3\""), std::string::npos) << hive.str();

    ComPort->SetBaudRate(cport::TBaudRate::br115200);
    EXPECT_EQ(card->SlaveSpeed(), 115200u);
    FormTolvane->ButtonLoad->Click();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_TRUE(ComPort->Connected());
    EXPECT_EQ(ComPort->Port(), "Com3");
    EXPECT_EQ(card->SlaveSpeed(), 9600u); // the stored rate went to the server's device
    FormTolvane->ButtonRelay1->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x01", 2));
}

INSTANTIATE_TEST_SUITE_P(Telnet, NetworkStoreTest, ::testing::Values(Ser2net::Kind::Rfc2217),
                         [](const auto&) { return "Rfc2217"; });

} // namespace
