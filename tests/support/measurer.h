// A measurer for the log's tests: every character is Width pixels wide, but a zero-width space
// and the low half of a surrogate pair, which take none (a pair is one character).
#pragma once

#include <string_view>

#include "platform/vcl/logcore.h"

namespace support {

class TFixedMeasurer : public vcl::TLogMeasurer {
public:
    static constexpr int Width = 10;
    double Advance(std::u16string_view Run) override {
        double width = 0;
        for (const char16_t c : Run)
            width += c == u'\u200B' || (c >= 0xDC00 && c < 0xE000) ? 0 : Width;
        return width;
    }
};

} // namespace support
