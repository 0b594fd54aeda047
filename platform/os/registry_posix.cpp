// Registry keys kept in hive files in the prefix: system.reg for HKEY_LOCAL_MACHINE and
// user.reg for HKEY_CURRENT_USER. No handle state is cached: every call reads the hive
// again, and every write takes the hive's lock, re-reads, and replaces the file atomically,
// so two processes storing at once lose nothing and a crash leaves the old or the new file.
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"
#include "platform/os/fd_posix.h"
#include "platform/os/prefix.h"
#include "platform/os/registry.h"
#include "platform/os/smallfile.h"

namespace os::reg {

namespace {

namespace fs = std::filesystem;

// A hive beyond this is not one we wrote; refuse it rather than read without bound.
constexpr std::size_t kMaxHiveSize = 16u << 20;

WinError ErrnoError(int e) {
    WinError w = FromErrno(e);
    return w == kErrorSuccess ? kErrorAccessDenied : w;
}

// True when Path is Ancestor or lies below it.
bool AtOrBelow(std::string_view Path, std::string_view Ancestor) {
    if (Path.size() < Ancestor.size() || !EqualNoCase(Path.substr(0, Ancestor.size()), Ancestor))
        return false;
    return Path.size() == Ancestor.size() || Path[Ancestor.size()] == '\\';
}

std::string_view RootName(Root R) {
    return R == Root::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

constexpr std::string_view kSerialComm = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Root name plus the path's components; empty components (a trailing backslash, say) are
// dropped.
std::string FullPath(Root R, std::string_view Path) {
    std::string full(RootName(R));
    while (!Path.empty()) {
        std::size_t sep = Path.find('\\');
        std::string_view part = Path.substr(0, sep);
        if (!part.empty()) {
            full += '\\';
            full += part;
        }
        if (sep == std::string_view::npos)
            break;
        Path.remove_prefix(sep + 1);
    }
    return full;
}

fs::path HivePath(Root R) {
    return PrefixDir() / (R == Root::LocalMachine ? "system.reg" : "user.reg");
}

// A missing hive (or a prefix that cannot exist) is an empty one, and so is a file of no
// bytes (a disk that filled up, a user's "> user.reg"): it holds no key to lose.
WinError ReadHive(const fs::path& Path, std::vector<hive::KeyData>& Keys) {
    Keys.clear();
    std::string text;
    bool found = false;
    if (WinError e = ReadSmallFile(Path, kMaxHiveSize, text, found); e != kErrorSuccess)
        return e;
    if (!found || text.empty())
        return kErrorSuccess;
    std::size_t line = 0;
    if (!hive::Parse(text, Keys, line))
        return kErrorBadDb;
    return kErrorSuccess;
}

// Runs Edit on the hive's keys under the hive's lock and writes the result when Edit says it
// changed something. A hive that does not parse is left exactly as it is.
template <class F> WinError ModifyHive(Root R, F Edit) {
    fs::path path = HivePath(R);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return ErrnoError(ec.value());
    fs::path lockPath = path;
    lockPath += ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock)
        return ErrnoError(errno);
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return ErrnoError(errno);
    }
    std::vector<hive::KeyData> keys;
    if (WinError e = ReadHive(path, keys); e != kErrorSuccess)
        return e;
    if (!Edit(keys))
        return kErrorSuccess;
    RemoveStaleTemporaries(path);
    if (R == Root::LocalMachine) {
        // The serial port list is rebuilt on every read; a stored copy would only go stale.
        std::erase_if(keys, [](const hive::KeyData& k) { return AtOrBelow(k.Path, kSerialComm); });
    }
    return ReplaceSmallFile(path, hive::Serialize(keys));
}

bool KeyExists(const std::vector<hive::KeyData>& Keys, std::string_view Full) {
    return std::any_of(Keys.begin(), Keys.end(),
                       [&](const hive::KeyData& k) { return AtOrBelow(k.Path, Full); });
}

hive::KeyData* FindKey(std::vector<hive::KeyData>& Keys, std::string_view Full) {
    for (hive::KeyData& k : Keys) {
        if (EqualNoCase(k.Path, Full))
            return &k;
    }
    return nullptr;
}

std::vector<std::pair<std::string, Value>> SerialCommValues() {
    std::vector<std::pair<std::string, Value>> values;
    for (const PresentPort& p : PresentPorts()) {
        values.emplace_back(p.DevicePath, StringValue(AsciiUppered(p.Name)));
    }
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return values;
}

// The values of an open key as they are now, whether stored or built.
WinError CurrentValues(Root R, const std::string& Full,
                       std::vector<std::pair<std::string, Value>>& Out) {
    Out.clear();
    std::vector<hive::KeyData> keys;
    if (WinError e = ReadHive(HivePath(R), keys); e != kErrorSuccess)
        return e;
    if (hive::KeyData* k = FindKey(keys, Full)) {
        Out = std::move(k->Values);
    } else if (!KeyExists(keys, Full) && Full != RootName(R)) {
        return kErrorFileNotFound;
    }
    return kErrorSuccess;
}

// The hive is line-based: a name holding a line break could not be written back.
bool Writable(std::string_view Name) {
    return Name.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

WinError Key::Open(Root R, std::string_view Path, Access A, bool Create, Key& Out) {
    Out = Key{};
    if (!Writable(Path))
        return kErrorInvalidName;
    std::string full = FullPath(R, Path);

    if (AtOrBelow(full, kSerialComm)) {
        if (A == Access::All || Create)
            return kErrorAccessDenied;
        if (!EqualNoCase(full, kSerialComm))
            return kErrorFileNotFound;
        // Listed once per opening: what the key holds is what the device map said now.
        Out.builtValues_ = SerialCommValues();
        if (Out.builtValues_.empty())
            return kErrorFileNotFound;
        Out.built_ = true;
    } else {
        std::vector<hive::KeyData> keys;
        if (WinError e = ReadHive(HivePath(R), keys); e != kErrorSuccess)
            return e;
        if (full != RootName(R) && !KeyExists(keys, full)) {
            if (!Create)
                return kErrorFileNotFound;
            // Every missing level gets its own section, as regedit lists them.
            WinError e = ModifyHive(R, [&](std::vector<hive::KeyData>& k) {
                bool changed = false;
                std::size_t sep = full.find('\\');
                while (sep != std::string::npos) {
                    sep = full.find('\\', sep + 1);
                    std::string level = full.substr(0, sep);
                    if (!KeyExists(k, level)) {
                        k.push_back(hive::KeyData{level, {}});
                        changed = true;
                    }
                }
                return changed;
            });
            if (e != kErrorSuccess)
                return e;
        }
    }
    Out.root_ = R;
    Out.path_ = std::move(full);
    Out.access_ = A;
    Out.open_ = true;
    return kErrorSuccess;
}

WinError Key::QueryValue(std::string_view Name, Value& Out) const {
    if (!open_)
        return kErrorInvalidHandle;
    std::vector<std::pair<std::string, Value>> values;
    if (built_)
        values = builtValues_;
    else if (WinError e = CurrentValues(root_, path_, values); e != kErrorSuccess)
        return e;
    for (auto& [name, v] : values) {
        if (EqualNoCase(name, Name)) {
            Out = std::move(v);
            return kErrorSuccess;
        }
    }
    return kErrorFileNotFound;
}

WinError Key::SetValue(std::string_view Name, const Value& V) {
    if (!open_)
        return kErrorInvalidHandle;
    if (access_ != Access::All)
        return kErrorAccessDenied;
    if (!Writable(Name))
        return kErrorInvalidParameter;
    return ModifyHive(root_, [&](std::vector<hive::KeyData>& keys) {
        hive::KeyData* k = FindKey(keys, path_);
        if (k == nullptr) {
            keys.push_back(hive::KeyData{path_, {}});
            k = &keys.back();
        }
        for (auto& [name, v] : k->Values) {
            if (EqualNoCase(name, Name)) {
                v = V;
                return true;
            }
        }
        k->Values.emplace_back(std::string(Name), V);
        return true;
    });
}

WinError Key::EnumValues(std::vector<std::pair<std::string, Value>>& Out) const {
    if (!open_)
        return kErrorInvalidHandle;
    if (built_) {
        Out = builtValues_;
        return kErrorSuccess;
    }
    return CurrentValues(root_, path_, Out);
}

} // namespace os::reg
