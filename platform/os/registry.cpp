// The REGEDIT4 hive text format. What regedit writes, read back the same way: sections
// [<full key path>], values "Name"="text", "Name"=dword:xxxxxxxx, "Name"=hex:.. and
// "Name"=hex(N):.., @ for the default value, ';' comments, long hex lists continued with a
// trailing backslash. Keys and value names compare case-insensitively; values keep their
// stored order.
#include "platform/os/registry.h"

#include "platform/os/ascii.h"

#include <cstddef>
#include <optional>
#include <unordered_map>

namespace os::reg {

// Type only labels the bytes and does not change how they are built. Empty text still gives one
// byte, the terminating zero.
Value StringValue(std::string_view Text, std::uint32_t Type) {
    Value v;
    v.Type = Type;
    v.Data.assign(Text.begin(), Text.end());
    v.Data.push_back(0);
    return v;
}

Value DwordValue(std::uint32_t N) {
    Value v;
    v.Type = kRegDword;
    // Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        v.Data.push_back(static_cast<std::uint8_t>(N >> (8 * i)));
    }
    return v;
}

namespace hive {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// regedit wraps hex lists at this column; a reader must accept any width.
constexpr std::size_t kWrapColumn = 80;

// Written in lower case, read in either.
constexpr std::string_view kHexDigits = "0123456789abcdef";

int HexDigit(char c) {
    // A digit's position in kHexDigits is its value: 'F' folds to 'f', found at 15.
    const std::size_t at = kHexDigits.find(AsciiLower(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

void AppendHexByte(std::string& out, std::uint8_t b) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

// A quoted string starting at s[0] == '"'; only \\ and \" are escapes, as regedit writes.
// On success s is left just past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"')
        return std::nullopt;
    std::string out;
    // Starts past the opening quote. s moves only when the closing quote is found, so a failed
    // call leaves it as it was.
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size())
                return std::nullopt;
            char next = s[i + 1];
            // Any other escape fails the whole string instead of being kept as written, so "a\n"
            // with a literal backslash is refused.
            if (next != '\\' && next != '"')
                return std::nullopt;
            out.push_back(next);
            ++i;
            continue;
        }
        out.push_back(c);
    }
    return std::nullopt;
}

// Comma-separated bytes, two hex digits each (one accepted), blanks around them allowed.
bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>& out) {
    s = Trim(s);
    // An empty list is valid: "hex:" alone stands for a value with no bytes.
    if (s.empty())
        return true;
    while (true) {
        std::size_t comma = s.find(',');
        // Without a comma, substr takes all that is left, which is the last item. "1, ff" gives 01
        // ff, while "01," fails because the item after its comma is empty.
        std::string_view item = Trim(s.substr(0, comma));
        if (item.empty() || item.size() > 2)
            return false;
        int value = 0;
        for (char c : item) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            value = value * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(value));
        if (comma == std::string_view::npos)
            return true;
        s.remove_prefix(comma + 1);
    }
}

// Picks the form from the start of the text; the prefixes match in lower case only. The hex forms
// fill out before all bytes are checked, so a caller must discard it when this returns false.
bool ParseData(std::string_view s, Value& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '"') {
        std::optional<std::string> text = ParseQuoted(s);
        // ParseQuoted has moved s past the closing quote, so anything but blanks left here is
        // trailing text and fails the value.
        if (!text || !Trim(s).empty())
            return false;
        out = StringValue(*text);
        return true;
    }
    if (s.starts_with("dword:")) {
        std::string_view digits = s.substr(6);
        // Eight digits at most keep n within 32 bits. Fewer are accepted: "dword:1f" gives 31,
        // stored as 1f 00 00 00.
        if (digits.empty() || digits.size() > 8)
            return false;
        std::uint32_t n = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            n = n * 16 + static_cast<std::uint32_t>(d);
        }
        out = DwordValue(n);
        return true;
    }
    std::uint32_t type = kRegBinary;
    if (s.starts_with("hex(")) {
        std::size_t close = s.find(')');
        if (close == std::string_view::npos)
            return false;
        // The digits start after the four characters of "hex(". For "hex(7):00,00" close is 5, so
        // digits is "7" and the type becomes 7.
        std::string_view digits = s.substr(4, close - 4);
        if (digits.empty() || digits.size() > 8)
            return false;
        type = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<std::uint32_t>(d);
        }
        s.remove_prefix(close + 1);
        if (!s.starts_with(':'))
            return false;
        s.remove_prefix(1);
    } else if (s.starts_with("hex:")) {
        s.remove_prefix(4);
    } else {
        return false;
    }
    out.Type = type;
    out.Data.clear();
    return ParseHexBytes(s, out.Data);
}

void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// True when Data can be written as "text": one terminating zero, none inside, and no line
// break that would split the value over lines.
bool IsPlainString(const std::vector<std::uint8_t>& Data) {
    // The emptiness test must come first, as back() on an empty vector is undefined.
    if (Data.empty() || Data.back() != 0)
        return false;
    for (std::size_t i = 0; i + 1 < Data.size(); ++i) {
        std::uint8_t c = Data[i];
        if (c == 0 || c == '\n' || c == '\r')
            return false;
    }
    return true;
}

// lineStart is the offset in out where the current line begins, so the value name already written
// counts towards the width.
void AppendHex(std::string& out, std::size_t lineStart, std::string_view prefix,
               const std::vector<std::uint8_t>& Data) {
    out += prefix;
    for (std::size_t i = 0; i < Data.size(); ++i) {
        AppendHexByte(out, Data[i]);
        // No comma follows the last byte, since ParseHexBytes would refuse the empty item after
        // it.
        if (i + 1 == Data.size())
            break;
        out.push_back(',');
        // Room for "xx,\" before the wrap column.
        if (out.size() - lineStart + 4 > kWrapColumn) {
            out += "\\\n  ";
            // Counts from the two blanks of indentation just written. With 76 columns used,
            // another "xx," still fits and brings the line to 79; the next check then wraps it,
            // and the backslash lands in column 80.
            lineStart = out.size() - 2;
        }
    }
}

} // namespace

bool Parse(std::string_view Text, std::vector<KeyData>& Keys, std::size_t& Line) {
    Keys.clear();
    Line = 0;
    // Points into Keys, which may move its elements when it grows. Keys grows only at a section
    // line, where this pointer and currentValues are both set again; the maps hold indexes for the
    // same reason.
    KeyData* current = nullptr;
    // Folded names to their place, so that a hive of many keys or values reads in linear
    // time; comparing each new name with all before it made a large hive take hours.
    std::unordered_map<std::string, std::size_t> keyIndex;
    std::vector<std::unordered_map<std::string, std::size_t>> valueIndex;
    std::unordered_map<std::string, std::size_t>* currentValues = nullptr;
    bool sawHeader = false;
    std::size_t pos = 0;

    auto nextLine = [&](std::string_view& out) {
        // Text ending in a line break yields no extra empty line. pos may stand one past the size
        // after an unterminated last line, which this test also covers.
        if (pos >= Text.size())
            return false;
        std::size_t end = Text.find('\n', pos);
        if (end == std::string_view::npos)
            end = Text.size();
        out = Text.substr(pos, end - pos);
        if (!out.empty() && out.back() == '\r')
            out.remove_suffix(1);
        pos = end + 1;
        ++Line;
        return true;
    };

    std::string_view line;
    while (nextLine(line)) {
        if (!sawHeader) {
            // A UTF-8 byte order mark is tolerated on the first line only. The header has to be
            // that line: blank lines or comments before it fail the parse.
            if (Line == 1 && line.starts_with("\xEF\xBB\xBF"))
                line.remove_prefix(3);
            if (TrimRight(line) != kHeader)
                return false;
            sawHeader = true;
            continue;
        }
        std::string_view body = TrimLeft(line);
        if (TrimRight(body).empty() || body.front() == ';')
            continue;

        if (body.front() == '[') {
            std::string_view rest = TrimRight(body);
            // At least one character must stand between the brackets. A path starting with '-' is
            // the form that deletes a key in a .reg file, which has no place in a stored hive.
            if (rest.size() < 3 || rest.back() != ']' || rest[1] == '-')
                return false;
            std::string path(rest.substr(1, rest.size() - 2));
            // A section seen before is reopened, not added twice: its values join the first one,
            // whose spelling of the path stays. The index offered is the place the new key takes
            // in the push_back below.
            auto [at, added] = keyIndex.try_emplace(AsciiLowered(path), Keys.size());
            if (added) {
                Keys.push_back(KeyData{std::move(path), {}});
                valueIndex.emplace_back();
            }
            current = &Keys[at->second];
            currentValues = &valueIndex[at->second];
            continue;
        }

        // A value line before the first section has no key to belong to.
        if (current == nullptr)
            return false;
        // Continuation lines advance Line, so bad data is reported at the line where the value
        // began.
        std::size_t valueLine = Line;
        std::string name;
        std::string_view rest = body;
        // '@' leaves name empty, so it and a quoted empty name are the same value.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            std::optional<std::string> quoted = ParseQuoted(rest);
            if (!quoted)
                return false;
            name = std::move(*quoted);
        }
        rest = TrimLeft(rest);
        if (!rest.starts_with('='))
            return false;
        rest.remove_prefix(1);

        // Hex lists may run on over lines ending in a backslash.
        std::string joined;
        // Only hex data is joined, so a backslash at the end of other data never pulls in the next
        // line.
        bool hex = TrimLeft(rest).starts_with("hex");
        if (hex) {
            std::string_view part = TrimRight(rest);
            // Each pass drops the backslash and takes the next line, trimmed so that its
            // indentation goes and blanks after its own backslash do not hide it. Text that ends
            // right after a backslash fails.
            while (part.ends_with('\\')) {
                joined += part.substr(0, part.size() - 1);
                if (!nextLine(part))
                    return false;
                part = Trim(part);
            }
            joined += part;
            // Set only after the last append, because growing joined could move the characters
            // that rest views.
            rest = joined;
        }
        Value v;
        if (!ParseData(rest, v)) {
            Line = valueLine;
            return false;
        }
        // A repeated name keeps its first place and spelling but takes the later data:
        // "A"=dword:1, "B"=dword:5, "a"=dword:2 ends as A with 2, then B.
        auto [at, added] = currentValues->try_emplace(AsciiLowered(name), current->Values.size());
        if (added)
            current->Values.emplace_back(std::move(name), std::move(v));
        else
            current->Values[at->second].second = std::move(v);
    }
    // Reached only for empty text, where no line was read and Line is still 0.
    if (!sawHeader) {
        Line = 1;
        return false;
    }
    return true;
}

// Keys and values are written in the order given, so Parse returns them in the same order. Paths
// and names go out without a check for line breaks, so callers must keep those out.
std::string Serialize(const std::vector<KeyData>& Keys) {
    std::string out;
    out += kHeader;
    out += "\n\n";
    for (const KeyData& k : Keys) {
        out += '[';
        out += k.Path;
        out += "]\n";
        for (const auto& [name, v] : k.Values) {
            std::size_t lineStart = out.size();
            if (name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, name);
            }
            out += '=';
            // The terminating zero is left off here and put back by StringValue on reading. A
            // string with an inner zero or a line break goes to the last branch as "hex(1):",
            // which keeps every byte.
            if (v.Type == kRegSz && IsPlainString(v.Data)) {
                AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.Data.data()),
                                                   v.Data.size() - 1));
            } else if (v.Type == kRegDword && v.Data.size() == 4) {
                out += "dword:";
                // Data holds the low byte first and the text wants the high one first: 78 56 34 12
                // is written as 12345678. A dword of another length falls through to "hex(4):".
                for (int i = 3; i >= 0; --i)
                    AppendHexByte(out, v.Data[static_cast<std::size_t>(i)]);
            } else if (v.Type == kRegBinary) {
                AppendHex(out, lineStart, "hex:", v.Data);
            } else {
                std::string prefix = "hex(";
                std::string digits;
                std::uint32_t t = v.Type;
                // Runs at least once, so type 0 still gets the digit the parser requires. Digits
                // come out lowest first and go in at the front: 0x1f gives "f", then "1f".
                do {
                    digits.insert(digits.begin(), kHexDigits[t & 15]);
                    t >>= 4;
                } while (t != 0);
                prefix += digits;
                prefix += "):";
                AppendHex(out, lineStart, prefix, v.Data);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

} // namespace hive

} // namespace os::reg
