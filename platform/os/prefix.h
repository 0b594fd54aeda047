// The platform's state folder ("prefix"): $XDG_DATA_HOME/tolvane, default
// ~/.local/share/tolvane. Holds dosdevices/ (the device map) and the registry hives.
#pragma once

#include <filesystem>

namespace os {

// The prefix folder; not created here. Read from the environment on every call, so tests
// can point XDG_DATA_HOME elsewhere.
std::filesystem::path PrefixDir();

} // namespace os
