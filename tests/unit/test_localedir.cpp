// Where the program looks for its catalogues: locale/ beside the executable first (the build
// folder, the Windows zip), else the installed prefix's share/tolvane/locale. Runs on both
// systems.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/os/locale/catalog.h"

namespace {

namespace fs = std::filesystem;

TEST(LocaleDir, BesideTheProgramElseTheInstalledPrefix) {
    // A folder of our own: create_directory is false for one that exists.
    std::random_device random;
    fs::path prefix;
    do
        prefix = fs::temp_directory_path() / ("tolvane-prefix-" + std::to_string(random()));
    while (!fs::create_directory(prefix));
    const fs::path bin = prefix / "bin";
    // The install layout's catalogue folder: share/tolvane/locale on Linux; on Windows the
    // zip has only the one beside the program.
    const fs::path installed = (bin / TOLVANE_LOCALE_FROM_BINDIR).lexically_normal();
    const bool onePlace = installed == (bin / "locale").lexically_normal();
    fs::create_directories(bin);
    if (!onePlace)
        fs::create_directories(installed);

    // What lies beside the program as "locale", in the order the cases make it.
    enum class Beside { Nothing, AFile, AFolder };
    struct Case {
        Beside beside;
        fs::path expected;
    };
    const Case cases[] = {
        {Beside::Nothing, installed},
        // In /usr/bin, "locale" is glibc's program.
        {Beside::AFile, installed},
        {Beside::AFolder, bin / "locale"},
    };
    for (const Case& c : cases) {
        if (onePlace && c.beside != Beside::AFolder)
            continue;
        fs::remove_all(bin / "locale");
        if (c.beside == Beside::AFile)
            std::ofstream(bin / "locale") << "#!/bin/sh\n";
        if (c.beside == Beside::AFolder)
            fs::create_directories(bin / "locale");
        const fs::path found = os::LocaleDirOf(bin.string());
        EXPECT_TRUE(fs::exists(found) && fs::equivalent(found, c.expected))
            << found << " (case " << static_cast<int>(c.beside) << ")";
    }
    fs::remove_all(prefix);
}

} // namespace
