// The HTTP face: labgrid's rest power paths, the ESPHome web server's switch paths that
// pdudaemon's esphome driver sends, and the state of every card as JSON.
#pragma once

#include <memory>

#include "serve/config.h"
#include "serve/service.h"

namespace serve {

std::unique_ptr<Face> MakeHttpFace(const HttpConfig& C);

} // namespace serve
