// Small files of the prefix read whole and replaced whole: the registry hives and the
// relay state records. A reader sees the old file or the new one, never a part.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/winerror.h"

namespace os {

// Reads the regular file Path whole into Text. Found is false (Text empty) when there is no
// such file, or a folder above it is missing. kErrorBadDb when it is no regular file or
// holds more than MaxSize bytes; other errors when it cannot be read. Never blocks on a FIFO.
WinError ReadSmallFile(const std::filesystem::path& Path, std::size_t MaxSize, std::string& Text,
                       bool& Found);

// Replaces Path by Text atomically: a temporary file beside it, synced, renamed over it, the
// folder synced. The caller holds a lock that every writer of Path takes.
WinError ReplaceSmallFile(const std::filesystem::path& Path, std::string_view Text);

// Removes the temporaries of writers of Path that were killed before their rename. Only
// safe under the lock every writer of Path takes.
void RemoveStaleTemporaries(const std::filesystem::path& Path);

} // namespace os
