/*
 * Passes serve's arguments and the card's line options on to serve::RunServe.
 */
#include "ctl/commands.h"
#include "serve/serve.h"

namespace ctl {

int Serve(const LineOptions& Line, std::span<const std::string_view> Args) {
    return serve::RunServe(Args, Line);
}

} // namespace ctl
