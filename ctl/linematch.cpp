#include "ctl/linematch.h"

#include <stdexcept>

namespace ctl {

bool LineMatcher::Try() {
    if (line_.empty() || !Search(line_))
        return false;
    matched_ = line_;
    return true;
}

bool LineMatcher::Feed(std::string_view Bytes) {
    for (char c : Bytes) {
        if (c == '\r' || c == '\n') {
            if (Try())
                return true;
            line_.clear();
            continue;
        }
        // The expression engines work on C strings: a NUL byte can be in no pattern.
        if (c == '\0')
            continue;
        line_ += c;
        if (line_.size() >= kLongestLine) {
            if (Try())
                return true;
            line_.clear();
        }
    }
    return Try();
}

std::string CheckPattern(const std::string& Pattern) {
    try {
        LineMatcher m(Pattern);
        return {};
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

} // namespace ctl
