// The device's input queue: filled through its room, emptied in order, round its end.
#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/serial/inputqueue.h"

namespace {

TEST(InputQueue, EveryByteComesOutOnceAndInOrderRoundTheRing) {
    os::InputQueue q(7);
    std::vector<std::byte> out;
    // Counts the bytes put in so far and gives each its value, so a lost, doubled or swapped byte
    // shows in the comparisons at the end.
    unsigned next = 0;
    // Fills and takes of sizes that put the ring's end at every offset.
    for (int round = 0; round < 50; ++round) {
        const std::size_t fill = 1 + static_cast<std::size_t>(round % 7);
        // Room can stop at the ring's end while more space is free at its start, so one fill may
        // take two passes. A full queue ends the fill early, and next has then counted just the
        // committed bytes.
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
        const std::size_t want = 1 + static_cast<std::size_t>(round % 5);
        if (round % 2 == 0) {
            std::byte buf[5];
            const std::size_t took = q.Take(std::span(buf, want));
            out.insert(out.end(), buf, buf + took);
        } else {
            // Looked at in place, round the end in two pieces, then dropped.
            const auto pieces = q.Filled();
            ASSERT_EQ(pieces[0].size() + pieces[1].size(), q.Size());
            std::vector<std::byte> seen(pieces[0].begin(), pieces[0].end());
            seen.insert(seen.end(), pieces[1].begin(), pieces[1].end());
            const std::size_t took = std::min(want, seen.size());
            out.insert(out.end(), seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(took));
            q.Drop(took);
        }
    }
    // One byte more than the capacity of 7, so a single Take gets whatever the rounds left behind.
    std::byte rest[8];
    out.insert(out.end(), rest, rest + q.Take(rest));
    EXPECT_EQ(q.Size(), 0u);
    ASSERT_EQ(out.size(), next);
    for (unsigned i = 0; i < next; ++i)
        ASSERT_EQ(out[i], std::byte(i & 0xFF)) << i;
}

TEST(InputQueue, FullHasNoRoomAndClearEmptiesIt) {
    os::InputQueue q(4);
    // No byte is written: Commit alone moves the fill level. The new queue must offer its 4 bytes
    // in one piece, or it would not be full afterwards.
    q.Commit(q.Room().size());
    EXPECT_TRUE(q.Full());
    EXPECT_TRUE(q.Room().empty());
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(q.Room().size(), 4u);
}

} // namespace
