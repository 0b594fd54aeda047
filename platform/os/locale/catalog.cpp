// GNU .mo catalogues and the translation lookup. A .mo file is untrusted input: every count,
// offset and length is checked against the file before it is used, and a file that fails any
// check is ignored as a whole.
#include "platform/os/locale/catalog.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/os/locale/catalog_io.h"

// Set by the build from the install layout; this is the GNU one.
#ifndef TOLVANE_LOCALE_FROM_BINDIR
#define TOLVANE_LOCALE_FROM_BINDIR "../share/tolvane/locale"
#endif

namespace os {

namespace {

constexpr std::uint32_t kMoMagic = 0x950412de;
constexpr std::size_t kMoHeaderSize = 28;
// Catalogues for a handful of dialog texts are a few KiB; anything this big is not one.
constexpr std::size_t kMaxCatalogSize = 8u << 20;

class MoReader {
public:
    explicit MoReader(std::span<const std::uint8_t> Data) : data_(Data) {}

    bool Init() {
        if (data_.size() < kMoHeaderSize)
            return false;
        std::uint32_t magic = Raw(0);
        if (magic == kMoMagic) {
            swap_ = false;
        } else if (Swap(magic) == kMoMagic) {
            swap_ = true;
        } else {
            return false;
        }
        return true;
    }

    // The 32-bit word at Offset in the file's byte order; Offset + 4 must be in range.
    std::uint32_t Word(std::size_t Offset) const {
        std::uint32_t v = Raw(Offset);
        return swap_ ? Swap(v) : v;
    }

    // String table entry Index of the table at TableOffset, or nothing when it points
    // outside the file.
    std::optional<std::string_view> Entry(std::uint64_t TableOffset, std::uint64_t Index) const {
        std::uint64_t at = TableOffset + Index * 8;
        if (at + 8 > data_.size())
            return std::nullopt;
        std::uint64_t length = Word(static_cast<std::size_t>(at));
        std::uint64_t offset = Word(static_cast<std::size_t>(at + 4));
        // msgfmt ends every string with a zero byte; one without it was cut off.
        if (offset >= data_.size() || length >= data_.size() - offset ||
            data_[static_cast<std::size_t>(offset + length)] != 0)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(data_.data()) + offset,
                                static_cast<std::size_t>(length));
    }

private:
    std::uint32_t Raw(std::size_t Offset) const {
        return static_cast<std::uint32_t>(data_[Offset]) |
               static_cast<std::uint32_t>(data_[Offset + 1]) << 8 |
               static_cast<std::uint32_t>(data_[Offset + 2]) << 16 |
               static_cast<std::uint32_t>(data_[Offset + 3]) << 24;
    }
    static std::uint32_t Swap(std::uint32_t v) {
        return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
    }

    std::span<const std::uint8_t> data_;
    bool swap_ = false;
};

// The value of "charset=" in the header entry's Content-Type line.
std::string HeaderCharset(std::string_view Header) {
    std::size_t at = Header.find("charset=");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = Header.substr(at + 8);
    std::size_t end = 0;
    while (end < rest.size() && end < 64) {
        char c = rest[end];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok)
            break;
        ++end;
    }
    return std::string(rest.substr(0, end));
}

std::string_view UntilNul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

struct Translations {
    std::mutex Lock;
    std::map<std::string, MoCatalog, std::less<>> Domains;
};

Translations& State() {
    static Translations state;
    return state;
}

// The translation of MsgId in Domain in the locale's charset, if there is one that converts.
std::optional<std::string> Find(std::string_view Domain, std::string_view MsgId) {
    Translations& state = State();
    std::lock_guard lock(state.Lock);
    auto it = state.Domains.find(Domain);
    if (it == state.Domains.end())
        return std::nullopt;
    const std::string* text = it->second.Lookup(MsgId);
    if (text == nullptr)
        return std::nullopt;
    return ToLocaleCharset(*text, it->second.Charset());
}

} // namespace

std::optional<MoCatalog> MoCatalog::Parse(std::span<const std::uint8_t> Data) {
    if (Data.size() > kMaxCatalogSize)
        return std::nullopt;
    MoReader mo(Data);
    if (!mo.Init())
        return std::nullopt;
    std::uint32_t revision = mo.Word(4);
    if ((revision >> 16) > 1)
        return std::nullopt;
    std::uint64_t count = mo.Word(8);
    std::uint64_t originals = mo.Word(12);
    std::uint64_t translations = mo.Word(16);
    // Both tables must lie inside the file; that alone bounds the count by the file size.
    if (originals + count * 8 > Data.size() || translations + count * 8 > Data.size())
        return std::nullopt;

    MoCatalog cat;
    cat.entries_.reserve(static_cast<std::size_t>(count));
    // Strings in a real catalogue do not overlap; entries that all point at one long string
    // would make the copies many times the file.
    std::uint64_t budget = 2 * static_cast<std::uint64_t>(Data.size());
    for (std::uint64_t i = 0; i < count; ++i) {
        std::optional<std::string_view> id = mo.Entry(originals, i);
        std::optional<std::string_view> str = mo.Entry(translations, i);
        if (!id || !str)
            return std::nullopt;
        if (id->empty()) {
            std::string charset = HeaderCharset(*str);
            if (!charset.empty() && charset != "CHARSET")
                cat.charset_ = charset;
            continue;
        }
        // Plural entries: the first msgid and the first form.
        std::string_view key = UntilNul(*id);
        std::string_view text = UntilNul(*str);
        if (text.empty())
            continue;
        std::uint64_t cost = key.size() + text.size();
        if (cost > budget)
            return std::nullopt;
        budget -= cost;
        cat.entries_.emplace_back(std::string(key), std::string(text));
    }
    std::stable_sort(cat.entries_.begin(), cat.entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto dup = std::unique(cat.entries_.begin(), cat.entries_.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; });
    cat.entries_.erase(dup, cat.entries_.end());
    return cat;
}

const std::string* MoCatalog::Lookup(std::string_view MsgId) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), MsgId,
                               [](const auto& e, std::string_view id) { return e.first < id; });
    if (it == entries_.end() || it->first != MsgId)
        return nullptr;
    return &it->second;
}

void InitTranslations(const std::string& Dir) {
    std::map<std::string, MoCatalog, std::less<>> domains;
    std::string lang = ChooseLanguage();
    if (!Dir.empty() && !lang.empty() && lang != "C" && lang != "POSIX") {
        for (const char* domain : {"default", "cport"}) {
            std::string file = std::string("/LC_MESSAGES/") + domain + ".mo";
            std::string path = Dir + "/" + lang + file;
            if (!FileExists(path) && lang.size() > 2)
                path = Dir + "/" + lang.substr(0, 2) + file;
            std::optional<std::vector<std::uint8_t>> data = ReadCatalogFile(path, kMaxCatalogSize);
            if (!data)
                continue;
            if (std::optional<MoCatalog> cat = MoCatalog::Parse(*data)) {
                domains.emplace(domain, std::move(*cat));
            }
        }
    }
    Translations& state = State();
    std::lock_guard lock(state.Lock);
    state.Domains = std::move(domains);
}

std::string LocaleDirOf(const std::string& ExeDir) {
    std::string beside = ExeDir + "/locale";
    if (DirectoryExists(beside))
        return beside;
    return ExeDir + "/" TOLVANE_LOCALE_FROM_BINDIR;
}

std::string LanguageOf(std::string_view Locale) {
    std::string_view lang = Locale.substr(0, Locale.find('.'));
    lang = lang.substr(0, lang.find('@'));
    for (char c : lang) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return {};
    }
    return std::string(lang);
}

std::string Translate(std::string_view Domain, std::string_view MsgId) {
    return Find(Domain, MsgId).value_or(std::string(MsgId));
}

std::string LoadResString(std::string_view MsgId) {
    if (std::optional<std::string> text = Find("default", MsgId))
        return *text;
    return Translate("cport", MsgId);
}

} // namespace os
