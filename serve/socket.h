// The local socket: other tolvanectl runs on a port the service holds send their relay
// commands through it. One socket per card, named by the card's line in the runtime folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serve/service.h"

namespace serve {

std::unique_ptr<Face> MakeSocketFace();

} // namespace serve
