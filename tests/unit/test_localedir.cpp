// Where the program looks for its catalogues: locale/ beside the executable first (the build
// folder, the Windows zip), else the installed prefix's share/tolvane/locale. Runs on both
// systems.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/os/catalog.h"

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
    const fs::path installed = prefix / "share/tolvane/locale";
    fs::create_directories(bin);
    fs::create_directories(installed);

    struct Case {
        bool localeBeside;
        fs::path expected;
    };
    const Case cases[] = {
        {false, installed},
        {true, bin / "locale"},
    };
    for (const Case& c : cases) {
        if (c.localeBeside)
            fs::create_directories(bin / "locale");
        const fs::path found = os::LocaleDirOf(bin.string());
        EXPECT_TRUE(fs::equivalent(found, c.expected))
            << found << " (locale/ beside: " << c.localeBeside << ")";
    }
    fs::remove_all(prefix);
}

} // namespace
