// The device's input queue: filled through its room, emptied in order, round its end.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/serial/inputqueue.h"

namespace {

TEST(InputQueue, EveryByteComesOutOnceAndInOrderRoundTheRing) {
    os::InputQueue q(7);
    std::vector<std::byte> out;
    unsigned next = 0;
    // Fills and takes of sizes that put the ring's end at every offset.
    for (int round = 0; round < 50; ++round) {
        const std::size_t fill = 1 + static_cast<std::size_t>(round % 7);
        for (std::size_t put = 0; put < fill && !q.Full();) {
            auto room = q.Room();
            ASSERT_FALSE(room.empty());
            const std::size_t n = std::min(room.size(), fill - put);
            for (std::size_t i = 0; i < n; ++i)
                room[i] = std::byte(next++ & 0xFF);
            q.Commit(n);
            put += n;
        }
        EXPECT_LE(q.Size(), q.Capacity());
        std::byte buf[5];
        const std::size_t took = q.Take(std::span(buf, 1 + round % 5));
        out.insert(out.end(), buf, buf + took);
    }
    std::byte rest[8];
    out.insert(out.end(), rest, rest + q.Take(rest));
    EXPECT_EQ(q.Size(), 0u);
    ASSERT_EQ(out.size(), next);
    for (unsigned i = 0; i < next; ++i)
        ASSERT_EQ(out[i], std::byte(i & 0xFF)) << i;
}

TEST(InputQueue, FullHasNoRoomAndClearEmptiesIt) {
    os::InputQueue q(4);
    q.Commit(q.Room().size());
    EXPECT_TRUE(q.Full());
    EXPECT_TRUE(q.Room().empty());
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(q.Room().size(), 4u);
}

} // namespace
