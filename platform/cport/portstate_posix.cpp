// The relay state store on Linux: one small file per line in the prefix's ports/ folder,
// in the hive's REGEDIT4 text (a person can read it), replaced whole on every change, and a
// lock file beside it that every changer holds (flock: also between threads, each of which
// opens the file itself). A record's cost does not depend on the size of user.reg.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/cport/portstate_store.h"
#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"
#include "platform/os/prefix.h"
#include "platform/os/serial/net/neturl.h"
#include "platform/os/smallfile.h"

namespace cport {

namespace {

namespace fs = std::filesystem;

// A record beyond this is not one written here.
constexpr std::size_t kMaxRecordSize = 64u << 10;
// Room left in a file name for the lock's and the temporaries' additions.
constexpr std::size_t kMaxFileName = 200;
constexpr auto kLockPoll = std::chrono::milliseconds(10);

os::WinError ErrnoError(int E) {
    const os::WinError w = os::FromErrno(E);
    return w == os::kErrorSuccess ? os::kErrorAccessDenied : w;
}

// "rfc2217://host:port" with the scheme and host in lower case; the text as it is when it
// is no network port's URL.
std::string NormalUrl(std::string_view Url) {
    const auto url = os::ParseNetUrl(Url);
    if (!url)
        return std::string(Url);
    std::string text = url->Scheme == os::NetScheme::Rfc2217 ? "rfc2217://" : "socket://";
    const std::string host = os::AsciiLowered(url->Host);
    if (host.find(':') != std::string::npos)
        text.append("[").append(host).append("]");
    else
        text += host;
    text.append(":").append(std::to_string(url->Port));
    return text;
}

// The line's file name: letters, digits, '-' and '_' as they are, every other byte as %XX,
// so that no key can name another folder or a hidden file.
std::string FileName(const std::string& Key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (const char c : Key) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '_') {
            name += c;
        } else {
            name += '%';
            name += kHex[b >> 4];
            name += kHex[b & 15];
        }
    }
    return name;
}

fs::path PortsDir() {
    return os::PrefixDir() / "ports";
}

// The record's path for Key; kErrorInvalidName for a key no file can hold.
os::WinError RecordPath(const std::string& Key, fs::path& Out) {
    if (Key.empty() || Key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return os::kErrorInvalidName;
    const std::string name = FileName(Key);
    if (name.size() > kMaxFileName)
        return os::kErrorFilenameExcedRange;
    Out = PortsDir() / (name + ".reg");
    return os::kErrorSuccess;
}

} // namespace

std::string PortStateKey(std::string_view Port) {
    if (os::LooksLikeUrl(Port))
        return NormalUrl(Port);
    if (const auto n = os::ComPortNumber(Port)) {
        std::string target;
        if (os::ResolvePort(Port, target) != os::kErrorSuccess)
            return "COM" + std::to_string(*n);
        return os::LooksLikeUrl(target) ? NormalUrl(target) : target;
    }
    if (!Port.empty() && Port.front() == '/') {
        std::error_code ec;
        const fs::path node = fs::canonical(fs::path(Port), ec);
        return ec ? fs::path(Port).lexically_normal().string() : node.string();
    }
    return std::string(Port);
}

PortStateLock::Native::~Native() {
    ::close(static_cast<int>(Handle)); // gives the flock up
}

namespace store {

os::WinError TakeLock(const std::string& Key, std::unique_ptr<PortStateLock::Native>& Out,
                      const std::function<bool()>& GiveUp) {
    fs::path record;
    if (os::WinError e = RecordPath(Key, record))
        return e;
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    if (ec)
        return ErrnoError(ec.value());
    fs::path lockPath = record;
    lockPath.replace_extension(".lock");
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return ErrnoError(errno);
    auto lock = std::make_unique<PortStateLock::Native>(fd);
    // Without a way to give up the wait, the kernel's own wait; else a look every kLockPoll.
    const int how = GiveUp ? LOCK_EX | LOCK_NB : LOCK_EX;
    while (::flock(fd, how) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return ErrnoError(errno);
        if (GiveUp())
            return os::kErrorOperationAborted;
        std::this_thread::sleep_for(kLockPoll);
    }
    Out = std::move(lock);
    return os::kErrorSuccess;
}

os::WinError ReadRecord(const std::string& Key, Values& Out, bool& Found) {
    Out.clear();
    Found = false;
    fs::path record;
    if (RecordPath(Key, record) != os::kErrorSuccess)
        return os::kErrorSuccess; // no such line can have been written
    std::string text;
    bool exists = false;
    if (os::WinError e = os::ReadSmallFile(record, kMaxRecordSize, text, exists))
        return e;
    if (!exists || text.empty())
        return os::kErrorSuccess;
    std::vector<os::reg::hive::KeyData> keys;
    std::size_t line = 0;
    if (!os::reg::hive::Parse(text, keys, line))
        return os::kErrorBadDb;
    for (auto& key : keys)
        for (auto& value : key.Values)
            Out.push_back(std::move(value));
    Found = true;
    return os::kErrorSuccess;
}

os::WinError WriteRecord(const std::string& Key, const Values& In) {
    fs::path record;
    if (os::WinError e = RecordPath(Key, record))
        return e;
    // The section names the line, so that the file says what it is about.
    std::string section = "HKEY_CURRENT_USER\\";
    section.append(kPortsKey).append("\\").append(Key);
    os::RemoveStaleTemporaries(record);
    return os::ReplaceSmallFile(record, os::reg::hive::Serialize({{section, In}}));
}

} // namespace store

} // namespace cport
