// The .mo catalogue reader on arbitrary bytes, then the translation lookup through the file
// as the program loads it (language, file, charset conversion into the locale's).
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/locale/catalog.h"

namespace {

namespace fs = std::filesystem;

fs::path gDir;

void RemoveDir() {
    std::error_code ec;
    fs::remove_all(gDir, ec);
}

// The texts the program looks up, so that seeds built from its catalogues hit entries.
constexpr std::string_view kProgramIds[] = {
    "Unable to open com port",
    "WriteFile function failed",
    "Failed to store settings",
    "Failed to load settings",
    "Registry error",
    "Setup",
    " Settings ",
    "Port",
    "Baud rate",
    "Data bits",
    "Stop bits",
    "Parity",
    "Flow control",
    "OK",
    "Cancel",
};

// Every zero-terminated run of the file is a possible msgid: lookups then reach the entries
// the fuzzer made, not only the program's own.
std::vector<std::string_view> Pieces(std::string_view Bytes) {
    std::vector<std::string_view> out;
    while (!Bytes.empty() && out.size() < 32) {
        std::size_t end = Bytes.find('\0');
        std::string_view piece = Bytes.substr(0, end);
        if (!piece.empty() && piece.size() <= 256)
            out.push_back(piece);
        if (end == std::string_view::npos)
            break;
        Bytes.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path())
                           .append("tolvane-fuzz-mo-XXXXXX")
                           .string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    gDir = tmpl;
    fs::create_directories(gDir / "de" / "LC_MESSAGES");
    std::atexit(RemoveDir);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::span<const std::uint8_t> bytes(Data, Size);
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    std::optional<os::MoCatalog> cat = os::MoCatalog::Parse(bytes);
    if (!cat)
        return 0;
    std::vector<std::string_view> ids = Pieces(text);
    ids.insert(ids.end(), std::begin(kProgramIds), std::end(kProgramIds));
    for (std::string_view id : ids) {
        if (const std::string* found = cat->Lookup(id); found && found->empty())
            std::abort(); // an empty translation is no translation
    }
    if (cat->Charset().empty())
        std::abort();

    {
        std::ofstream out(gDir / "de" / "LC_MESSAGES" / "default.mo", std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    os::InitTranslations(gDir.string());
    for (std::string_view id : ids) {
        const std::string shown = os::Translate("default", id);
        // A translation is never a format string, but it must at least be a whole string.
        if (shown.find('\0') != std::string::npos)
            std::abort();
        (void)os::LoadResString(id);
    }
    return 0;
}
