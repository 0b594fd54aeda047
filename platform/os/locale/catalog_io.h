// What the catalogue unit needs from the system: reading a catalogue file and converting its
// text to the character set the program's strings are in (catalog_io_posix.cpp,
// catalog_io_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The whole of the regular file at Path (UTF-8), or nothing when it is missing, is not a
// regular file, or holds more than MaxSize bytes.
std::optional<std::vector<std::uint8_t>> ReadCatalogFile(const std::string& Path,
                                                         std::size_t MaxSize);

bool FileExists(const std::string& Path);
// True when Path (UTF-8) is a folder: /usr/bin/locale, say, is a program.
bool DirectoryExists(const std::string& Path);

// Text converted from the charset From (as a catalogue header names it) to the locale's: the
// codeset on Linux, the ANSI code page on Windows. Nothing when any character does not
// convert exactly.
std::optional<std::string> ToLocaleCharset(std::string_view Text, const std::string& From);

} // namespace os
