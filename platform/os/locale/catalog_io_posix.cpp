// Catalogue files and charsets on Linux: plain file reads, and iconv to the locale's codeset.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/os/locale/catalog_io.h"
#include "platform/os/fd_posix.h"

namespace os {

// Reads a catalogue whole and converts its text with iconv to the codeset that nl_langinfo
// reports, so the program's locale has to be set before the first conversion. When a step fails
// the result is nothing, not the part done so far. The two existence checks ask stat, which
// follows symbolic links, and FileExists accepts a folder too.
std::optional<std::vector<std::uint8_t>> ReadCatalogFile(const std::string& Path,
                                                         std::size_t MaxSize) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG test below
    // then turns it away.
    const UniqueFd file(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return std::nullopt;
    const int fd = file.Get();
    std::vector<std::uint8_t> data;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) <= MaxSize;
    std::array<std::uint8_t, 65536> buf;
    while (ok) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // The size from fstat is only a first check. A file that grows while it is read is stopped
        // here, before the bytes are stored, so data never exceeds MaxSize.
        if (data.size() + static_cast<std::size_t>(n) > MaxSize) {
            ok = false;
            break;
        }
        data.insert(data.end(), buf.begin(), buf.begin() + n);
    }
    if (!ok)
        return std::nullopt;
    return data;
}

bool FileExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> ToLocaleCharset(std::string_view Text, const std::string& From) {
    iconv_t cd = ::iconv_open(::nl_langinfo(CODESET), From.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::array<char, 256> buf;
    char* in = const_cast<char*>(Text.data());
    std::size_t inLeft = Text.size();
    bool ok = true;
    // iconv moves in and inLeft forward itself, so after E2BIG (buf full) the next round resumes
    // where it stopped, with buf empty again. A character cut off at the end of Text gives EINVAL
    // and fails the whole conversion.
    while (inLeft > 0) {
        char* outPtr = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), static_cast<std::size_t>(outPtr - buf.data()));
        if (rc == static_cast<std::size_t>(-1) && errno == E2BIG)
            continue;
        // A character that could only be approximated is no translation either.
        if (rc != 0) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // Ends any shift state of a stateful target.
        char* outPtr = buf.data();
        std::size_t outLeft = buf.size();
        ok = ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
        out.append(buf.data(), static_cast<std::size_t>(outPtr - buf.data()));
    }
    ::iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace os
