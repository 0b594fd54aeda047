/*
 * Refuses serve with a message and 2, the status of a usage error.
 */
#include "ctl/commands.h"
#include "ctl/output.h"

namespace ctl {

int Serve(const LineOptions&, std::span<const std::string_view>) {
    Message("tolvanectl: serve runs on Linux only (tolvanectl --help tells more)");
    return 2;
}

} // namespace ctl
