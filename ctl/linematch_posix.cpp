// The system's POSIX extended regular expressions (regcomp).
#include <regex.h>

#include <memory>
#include <stdexcept>

#include "ctl/linematch.h"

namespace ctl {

struct LineMatcher::Compiled {
    regex_t Regex;
    bool Made = false; // regcomp succeeded: there is something to free
    ~Compiled() {
        if (Made)
            ::regfree(&Regex);
    }
};

LineMatcher::LineMatcher(const std::string& Pattern) {
    auto compiled = std::make_unique<Compiled>();
    // A non-zero return is the error code. Leaving by the throw destroys compiled with Made still
    // false, so regfree is not called on an expression that was not built.
    if (const int e = ::regcomp(&compiled->Regex, Pattern.c_str(), REG_EXTENDED | REG_NOSUB)) {
        char why[256];
        ::regerror(e, &compiled->Regex, why, sizeof why);
        throw std::invalid_argument(why);
    }
    compiled->Made = true;
    regex_ = std::move(compiled);
}

LineMatcher::~LineMatcher() = default;

// A NUL would cut the C string short, but Feed drops NUL bytes before they reach the line.
bool LineMatcher::Search(const std::string& Line) const {
    return ::regexec(&regex_->Regex, Line.c_str(), 0, nullptr, 0) == 0;
}

} // namespace ctl
