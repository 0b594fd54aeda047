#include "ctl/viaservice.h"

namespace ctl {

// tolvanectl serve runs on Linux only.
std::optional<int> ThroughService(const Options&, const std::string&, const StopSignals&) {
    return std::nullopt;
}

} // namespace ctl
