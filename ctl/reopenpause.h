// The pauses between tries to reach a line that is gone or not there yet, alike for every
// program that waits for one (listen --reconnect, cycle's console, the service's cards): a
// local device is there again the moment it is plugged in, so it is tried often; a server is
// not asked too often, with a pause that doubles up to a second.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/os/devicemap.h"

namespace ctl {

class ReopenPause {
public:
    // For the line Port names: a network port when it resolves to a URL.
    explicit ReopenPause(const std::string& Port) {
        std::string device;
        network_ = os::ResolvePort(Port, device) == os::kErrorSuccess &&
                   device.find("://") != std::string::npos;
        Reset();
    }

    // The pause before the next try; the one after it is twice as long, up to the longest.
    std::chrono::milliseconds Next() {
        const std::chrono::milliseconds now = pause_;
        pause_ = std::min(network_ ? kLongestNetwork : kLongestLocal, pause_ * 2);
        return now;
    }
    // The line came back: the next outage starts with the shortest pause again.
    void Reset() { pause_ = network_ ? kFirstNetwork : kFirstLocal; }

    bool Network() const { return network_; }

private:
    static constexpr std::chrono::milliseconds kFirstLocal{100}, kLongestLocal{250};
    static constexpr std::chrono::milliseconds kFirstNetwork{200}, kLongestNetwork{1000};

    bool network_ = false;
    std::chrono::milliseconds pause_{0};
};

} // namespace ctl
