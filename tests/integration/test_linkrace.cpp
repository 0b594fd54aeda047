// Linking a COM name from several processes at once: without --force exactly one link is
// made and every other process is told the name is taken.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/devicemap.h"
#include "support/pty.h"

namespace {

using support::PtyCard;
using support::TempPrefix;

constexpr unsigned kCom = 7;
constexpr int kProcesses = 4;
constexpr int kRounds = 40;

// Exit statuses of a linking child.
constexpr int kLinked = 0, kTaken = 1, kOtherError = 2;

TEST(LinkRaceTest, OfLinksMadeAtOnceWithoutForceOneWinsAndTheRestAreRefused) {
    TempPrefix prefix;
    std::vector<std::unique_ptr<PtyCard>> cards;
    for (int i = 0; i < kProcesses; ++i)
        cards.push_back(std::make_unique<PtyCard>(prefix, "com" + std::to_string(20 + i)));
    const std::filesystem::path link = prefix.DosDevices() / ("com" + std::to_string(kCom));
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(link);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                [[maybe_unused]] ssize_t n = ::read(gate[0], &c, 1); // until all are ready
                const os::WinError e = os::LinkComPort(kCom, cards[i]->SlavePath(), false);
                ::_exit(e == os::kErrorSuccess         ? kLinked
                        : e == os::kErrorAlreadyExists ? kTaken
                                                       : kOtherError);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]); // all go
        int linked = 0, taken = 0;
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            linked += WEXITSTATUS(status) == kLinked;
            taken += WEXITSTATUS(status) == kTaken;
        }
        ASSERT_EQ(linked, 1) << "round " << round;
        ASSERT_EQ(taken, kProcesses - 1) << "round " << round;
        // The link that stands is the winner's, and no half-made entry is left beside it.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        for (const auto& e : std::filesystem::directory_iterator(prefix.DosDevices()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
}

} // namespace
