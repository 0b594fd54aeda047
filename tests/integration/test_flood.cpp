// A line that delivers faster than the program reads: the input queue fills, is read and
// refills to the same count, again and again. Every byte must still reach the handler.
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "support/pty.h"

namespace {

TEST(ComPortFlood, EveryByteOfAFloodReachesTheReceiveHandler) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com3");
    std::string received;
    cport::TComPort port(nullptr);
    port.SetPort("Com3");
    port.OnRxChar = [&](vcl::TObject*, int Count) {
        std::string chunk;
        port.ReadStr(chunk, Count);
        received += chunk;
    };
    port.Open();

    std::string sent;
    for (int i = 0; sent.size() < 4 * 1024 * 1024; ++i)
        sent += "line " + std::to_string(i) + " of the flood\r\n";
    std::thread feeder([&] { card.Write(sent); });
    const bool all = support::DrainUntil([&] { return received.size() >= sent.size(); }, 60000);
    feeder.join();
    ASSERT_TRUE(all) << "stalled after " << received.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(received == sent);
    port.Close();
}

} // namespace
