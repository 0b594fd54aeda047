// The REGEDIT4 hive reader on arbitrary text. Whatever parses must also survive a write and
// a second read unchanged: a hive that Store writes back differently would lose values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry.h"

namespace {

using os::reg::hive::KeyData;

[[noreturn]] void Fail(const char* What, std::string_view Input, const std::string& Written) {
    std::fprintf(stderr, "hive round trip: %s\n--- input ---\n%.*s\n--- written ---\n%s\n", What,
                 static_cast<int>(Input.size()), Input.data(), Written.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    std::vector<KeyData> keys;
    std::size_t line = 0;
    if (!os::reg::hive::Parse(text, keys, line)) {
        // The fault's line lies within the text (an empty text has none but counts as 1).
        std::size_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        if (line == 0 || line > lines)
            Fail("fault line out of range", text, std::to_string(line));
        return 0;
    }

    const std::string written = os::reg::hive::Serialize(keys);
    std::vector<KeyData> again;
    if (!os::reg::hive::Parse(written, again, line))
        Fail("written hive does not parse", text, written);
    if (again.size() != keys.size())
        Fail("key count changed", text, written);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (again[i].Path != keys[i].Path)
            Fail("key path changed", text, written);
        if (again[i].Values != keys[i].Values)
            Fail("values changed", text, written);
    }
    // Writing is stable from the first write on.
    if (os::reg::hive::Serialize(again) != written)
        Fail("second write differs", text, written);
    return 0;
}
