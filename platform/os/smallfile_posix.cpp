/*
 * Loads a file into a string under a size cap, and swaps in new contents by way of a temporary in
 * the same folder. Reader and writer share no state; the rename alone separates them. Writer and
 * cleanup agree on temporary names through TemporaryStem, so a change to the name pattern must
 * reach both.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os/fd_posix.h"
#include "platform/os/smallfile.h"

namespace os {

namespace {

namespace fs = std::filesystem;

// The temporaries' names: ".NAME." and six characters mkostemp picks.
constexpr std::size_t kTemporarySuffix = 6;

// Callers take kErrorSuccess as "done", so an errno that FromErrno maps to it becomes
// kErrorAccessDenied instead.
WinError ErrnoError(int e) {
    WinError w = FromErrno(e);
    return w == kErrorSuccess ? kErrorAccessDenied : w;
}

// For "dir/a.dat" this gives ".a.dat."; the folder is left out.
std::string TemporaryStem(const fs::path& Path) {
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) on "." + a temporary string.
    std::string stem = ".";
    stem += Path.filename().string();
    stem += ".";
    return stem;
}

WinError WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        ssize_t n = ::write(Fd, Data.data(), Data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoError(errno);
        }
        // A write may take only part of the data; the loop goes on with the rest.
        Data.remove_prefix(static_cast<std::size_t>(n));
    }
    return kErrorSuccess;
}

} // namespace

WinError ReadSmallFile(const fs::path& Path, std::size_t MaxSize, std::string& Text, bool& Found) {
    Text.clear();
    Found = false;
    // Non-blocking, so a FIFO in the file's place cannot hang the open.
    UniqueFd fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR)
            return kErrorSuccess;
        return ErrnoError(errno);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return ErrnoError(errno);
    // An early refusal by the reported size; the loop below checks again, since the file can grow
    // while it is read.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MaxSize)
        return kErrorBadDb;
    Text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Text.clear();
            return ErrnoError(errno);
        }
        if (n == 0)
            break;
        if (Text.size() + static_cast<std::size_t>(n) > MaxSize) {
            Text.clear();
            return kErrorBadDb;
        }
        Text.append(buf, static_cast<std::size_t>(n));
    }
    Found = true;
    return kErrorSuccess;
}

WinError ReplaceSmallFile(const fs::path& Path, std::string_view Text) {
    std::string tmpl = (Path.parent_path() / (TemporaryStem(Path) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd)
        return ErrnoError(errno);
    // The argument is evaluated before the call, so errno is read before unlink can change it.
    auto fail = [&](WinError e) {
        ::unlink(tmpl.c_str());
        return e;
    };
    // mkostemp creates the file with mode 0600, which other users could not read.
    if (::fchmod(fd.Get(), 0644) != 0)
        return fail(ErrnoError(errno));
    if (WinError e = WriteAll(fd.Get(), Text); e != kErrorSuccess)
        return fail(e);
    // Must precede the rename: otherwise a crash could leave the final name on incomplete data.
    if (::fsync(fd.Get()) != 0)
        return fail(ErrnoError(errno));
    if (fd.Close() != 0)
        return fail(ErrnoError(errno));
    if (::rename(tmpl.c_str(), Path.c_str()) != 0)
        return fail(ErrnoError(errno));
    // Syncing the file does not cover its directory entry, which the rename changed.
    UniqueFd dir(::open(Path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.Get());
    return kErrorSuccess;
}

void RemoveStaleTemporaries(const fs::path& Path) {
    const std::string stem = TemporaryStem(Path);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Path.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        // The length check spares other files' temporaries: for "a" the stem ".a." also begins
        // ".a.b.XXXXXX", but that has 11 characters, not 9.
        if (name.size() == stem.size() + kTemporarySuffix && name.starts_with(stem))
            fs::remove(e.path(), ec);
    }
}

} // namespace os
