#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/locale/catalog.h"

namespace {

// A locale that is not installed gives UTF-8 text, whatever character set it names, so
// catalogues in UTF-8 (German umlauts) convert instead of falling back to English.
TEST(Locale, AMissingUtf8LocaleKeepsItsCharacterSet) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    struct Case {
        const char* lcAll;
        const char* codeset;
    };
    const Case cases[] = {
        {"xx_YY.UTF-8", "UTF-8"},
        {"xx_YY.utf8", "UTF-8"},
        {"C.UTF-8", "UTF-8"},
        {"xx_YY.ISO-8859-1", "UTF-8"}, // not installed: its character set is unknown
        {"xx_YY", "UTF-8"},
    };
    for (const Case& c : cases) {
        std::setlocale(LC_ALL, "C");
        setenv("LC_ALL", c.lcAll, 1);
        os::InitLocale();
        EXPECT_STREQ(nl_langinfo(CODESET), c.codeset) << c.lcAll;
    }
    unsetenv("LC_ALL");
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
