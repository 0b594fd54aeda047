// Frames as the card's pty sees them, for the benchmarks that time tolvanectl's commands.
// Header-only: each benchmark builds from its own source.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "support/pty.h"

namespace bench {

// Reads the master until Got holds N bytes (at most 10 s); the time the last of them came.
// Looks every millisecond, as the slave may not be open yet (the master then reads as hung
// up).
inline std::chrono::steady_clock::time_point ReadBytes(support::PtyCard& Card, std::size_t N,
                                                        std::string& Got) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (Got.size() < N && Clock::now() < giveUp) {
        pollfd p{Card.Master(), POLLIN, 0};
        ::poll(&p, 1, 1);
        Got += Card.ReadAvailable();
    }
    return Clock::now();
}

} // namespace bench
