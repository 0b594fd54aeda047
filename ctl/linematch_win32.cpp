// Windows' C library has no regcomp: std::regex in its POSIX extended grammar.
#include <regex>
#include <stdexcept>

#include "ctl/linematch.h"

namespace ctl {

struct LineMatcher::Compiled {
    std::regex Regex;
};

LineMatcher::LineMatcher(const std::string& Pattern) {
    try {
        regex_ = std::make_unique<Compiled>(
            Compiled{std::regex(Pattern, std::regex::extended | std::regex::nosubs)});
    } catch (const std::regex_error& e) {
        throw std::invalid_argument(e.what());
    }
}

LineMatcher::~LineMatcher() = default;

bool LineMatcher::Search(const std::string& Line) const {
    return std::regex_search(Line, regex_->Regex);
}

} // namespace ctl
