// The card going away under an open port: one failure of ClearCommError is reported, with
// the system's number (Wine's for a hung-up line is 21), delivery ends, and the port still
// closes, as on Linux (tests/gui/test_faults_window.cpp). The card is a process on the other
// side of Wine, so tests/wine/run-tests.sh stops it: this test says "stop the card" once the
// port is open and the event thread waits, and runs only when TOLVANE_TEST_VANISH says the
// script listens.
#include "platform/os/windows_win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/cport/comport.h"
#include "support/drain.h"
#include "support/errors.h"

namespace {

using cport::TComPort;
using support::ErrorOf;
using support::Message;

std::string CardPort() {
    const char* port = std::getenv("TOLVANE_TEST_PORT");
    return port && *port ? port : "COM3";
}

// Only a bound for a hang: the report comes as soon as the line has gone.
constexpr int kPatienceMs = 30000;

TEST(DeviceGone, EndsDeliveryWithOneErrorAndThePortStillCloses) {
    if (!std::getenv("TOLVANE_TEST_VANISH"))
        GTEST_SKIP() << "run by tests/wine/run-tests.sh, which stops the card when asked";
    std::vector<std::string> errors;
    std::string received;
    TComPort port(nullptr);
    port.SetPort(CardPort());
    port.OnEventError = [&](std::exception_ptr e) { errors.push_back(Message(e)); };
    port.OnRxChar = [&](vcl::TObject*, int count) {
        std::string s;
        port.ReadStr(s, count);
        received += s;
    };
    port.Open();
    // The line works before it goes.
    port.WriteStr("here\r\n");
    ASSERT_TRUE(support::DrainUntil([&] { return received == "ECHO here\r\n"; }, kPatienceMs))
        << received;

    std::printf("stop the card\n");
    std::fflush(stdout);
    ASSERT_TRUE(support::DrainUntil([&] { return !errors.empty(); }, kPatienceMs))
        << "nothing reported the device going away";
    // Delivery has ended with the report: the close waits for the event thread and runs
    // whatever it queued, so a second report would be here by then.
    EXPECT_EQ(ErrorOf([&] { port.Close(); }), "");
    EXPECT_FALSE(port.Connected());
    ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("ClearCommError function failed (win error code: ", 0), 0u)
        << errors[0];
}

} // namespace
