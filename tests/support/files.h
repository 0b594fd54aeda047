// Whole files read and written in tests (hives, catalogues, stored settings). Header-only and
// free of POSIX, so every suite can use it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace support {

// The bytes of Path; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces Path by Text, creating the folders above it.
inline void WriteFile(const std::filesystem::path& Path, std::string_view Text) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary)
        .write(Text.data(), static_cast<std::streamsize>(Text.size()));
}

} // namespace support
