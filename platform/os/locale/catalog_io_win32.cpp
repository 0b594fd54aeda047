// Catalogue files and charsets on Windows: paths are UTF-8 and opened through the wide
// functions; translations are converted to the ANSI code page, the program's character set.
#include "platform/os/windows_win32.h"

#include <charconv>

#include "platform/os/ascii.h"
#include "platform/os/locale/catalog_io.h"

namespace os {

namespace {

// Reads catalogue files and converts their text by way of UTF-16. Paths pass through WidePath
// first, and an empty result there counts as a file that does not exist. ToLocaleCharset finds the
// source code page with CodePage, decodes strictly to UTF-16 and encodes that in the system's ANSI
// page, giving up at the first step that loses a character. UniqueHandle closes the file on each
// return path, with INVALID_HANDLE_VALUE meaning there is nothing to close.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE H) noexcept : h_(H) {}
    ~UniqueHandle() {
        if (h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE Get() const noexcept { return h_; }

private:
    HANDLE h_;
};

// The first call only measures, the second fills a string of that length. MB_ERR_INVALID_CHARS
// makes malformed UTF-8 fail instead of naming some other file; that and an empty path both come
// back as an empty string, which callers must check.
std::wstring WidePath(const std::string& Utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(),
                                        static_cast<int>(Utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(), static_cast<int>(Utf8.size()),
                          out.data(), n);
    return out;
}

// The code page of a charset name as msgfmt headers spell them; 0 when unknown.
UINT CodePage(std::string_view Charset) {
    const std::string name = AsciiLowered(Charset);
    struct Named {
        std::string_view Name;
        UINT Page;
    };
    static constexpr Named kNames[] = {
        {"utf-8", CP_UTF8},    {"utf8", CP_UTF8},     {"us-ascii", 20127},   {"ascii", 20127},
        {"iso-8859-1", 28591}, {"iso8859-1", 28591},  {"latin1", 28591},     {"iso-8859-2", 28592},
        {"iso-8859-5", 28595}, {"iso-8859-7", 28597}, {"iso-8859-9", 28599}, {"iso-8859-15", 28605},
        {"koi8-r", 20866},     {"koi8-u", 21866},     {"shift_jis", 932},    {"euc-jp", 20932},
        {"gb2312", 936},       {"gbk", 936},          {"big5", 950},         {"euc-kr", 949},
    };
    for (const auto& n : kNames)
        if (name == n.Name)
            return n.Page;
    // "CP1252", "windows-1252"
    for (std::string_view prefix : {std::string_view("cp"), std::string_view("windows-")}) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        UINT page = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        // The rest of the name must be a number and nothing else: "cp1252" gives 1252 with end at
        // last, while "cp1252x" stops early and "cp" has no digits, so both fall through.
        // IsValidCodePage then refuses a page this system does not have.
        auto [end, ec] = std::from_chars(first, last, page);
        if (ec == std::errc() && end == last && ::IsValidCodePage(page))
            return page;
    }
    // 0 is also the value of CP_ACP, so a caller that passed it on would decode in the system's
    // own code page instead of failing.
    return 0;
}

} // namespace

std::optional<std::vector<std::uint8_t>> ReadCatalogFile(const std::string& Path,
                                                         std::size_t MaxSize) {
    const std::wstring path = WidePath(Path);
    if (path.empty())
        return std::nullopt;
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // GetFileType keeps out pipes and consoles, which CreateFileW also opens by name and which
    // have no size to check.
    if (file.Get() == INVALID_HANDLE_VALUE || ::GetFileType(file.Get()) != FILE_TYPE_DISK)
        return std::nullopt;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > MaxSize)
        return std::nullopt;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    // ReadFile may deliver less than asked, so each round continues at done until the measured
    // size is reached.
    while (done < data.size()) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), data.data() + done, static_cast<DWORD>(data.size() - done), &n,
                        nullptr))
            return std::nullopt;
        if (n == 0)
            break; // shrank meanwhile
        done += n;
    }
    // Cuts off the zero bytes left when the file ended early: measured at 1000 bytes with 600
    // read, data becomes 600 long.
    data.resize(done);
    return data;
}

bool FileExists(const std::string& Path) {
    const std::wstring path = WidePath(Path);
    return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DirectoryExists(const std::string& Path) {
    const std::wstring path = WidePath(Path);
    if (path.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
    // missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> ToLocaleCharset(std::string_view Text, const std::string& From) {
    // MultiByteToWideChar fails on a length of 0, which would look like text that does not
    // convert. An empty text thus succeeds even when From is unknown.
    if (Text.empty())
        return std::string();
    const UINT from = CodePage(From);
    if (from == 0)
        return std::nullopt;
    const int inSize = static_cast<int>(Text.size());
    const int wide =
        ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, Text.data(), inSize, nullptr, 0);
    if (wide <= 0)
        return std::nullopt;
    std::wstring w(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, Text.data(), inSize, w.data(), wide);

    // A character that could only be approximated is no translation either. The UTF-8 code
    // page (a system set to "Beta: Use Unicode UTF-8") takes no default-character check.
    const UINT to = ::GetACP();
    const bool utf8 = to == CP_UTF8;
    BOOL approximated = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from quietly substituting a lookalike; such a character
    // takes the default character instead, and that sets approximated. For UTF-8 the call fails if
    // given a pointer for that check, so check is null there, and WC_ERR_INVALID_CHARS makes an
    // unpaired surrogate fail by way of n being 0.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL* check = utf8 ? nullptr : &approximated;
    const int n = ::WideCharToMultiByte(to, flags, w.data(), wide, nullptr, 0, nullptr, check);
    if (n <= 0 || approximated)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(to, flags, w.data(), wide, out.data(), n, nullptr, check);
    if (approximated)
        return std::nullopt;
    return out;
}

} // namespace os
