// Registry keys on the real registry. No handle is kept between calls: each call opens the
// key, does its one thing and closes it again, so a Key can be copied and outlive nothing.
// Names and text values go through the ANSI functions, since the program's strings are in
// the ANSI code page. HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM belongs to the
// port drivers: it is read-only here even for an administrator.
#include "platform/os/windows_win32.h"

#include <algorithm>
#include <string>

#include "platform/os/ascii.h"
#include "platform/os/registry.h"

namespace os::reg {

namespace {

// Held in the form Normalize returns, with single separators and none at the ends, so a normalized
// path can be compared with it directly.
constexpr std::string_view kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Path without empty components (a leading or trailing backslash, say).
std::string Normalize(std::string_view Path) {
    // Runs of backslashes collapse too: "\A\\B\" becomes "A\B", and a path of nothing but
    // backslashes becomes empty, which stands for the root itself.
    std::string out;
    while (!Path.empty()) {
        const std::size_t sep = Path.find('\\');
        const std::string_view part = Path.substr(0, sep);
        if (!part.empty()) {
            if (!out.empty())
                out += '\\';
            out += part;
        }
        // Must come before the step below: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        if (sep == std::string_view::npos)
            break;
        Path.remove_prefix(sep + 1);
    }
    return out;
}

bool AtOrBelowSerialComm(std::string_view Path) {
    if (Path.size() < kSerialComm.size() ||
        !EqualNoCase(Path.substr(0, kSerialComm.size()), kSerialComm))
        return false;
    // The prefix alone is not enough: a sibling such as SERIALCOMM2 shares it, so the match must
    // end there or go on with a backslash.
    return Path.size() == kSerialComm.size() || Path[kSerialComm.size()] == '\\';
}

HKEY RootKey(Root R) {
    return R == Root::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Closes the handle on every way out of a call, early error returns included. It can't be copied,
// since two owners would close the same handle twice.
class UniqueKey {
public:
    UniqueKey() = default;
    ~UniqueKey() {
        if (key_ != nullptr)
            ::RegCloseKey(key_);
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    // Overwrites the handle without closing an earlier one, so pass it to one open call per
    // object.
    HKEY* Out() noexcept { return &key_; }
    HKEY Get() const noexcept { return key_; }

private:
    HKEY key_ = nullptr;
};

WinError OpenKey(Root R, const std::string& Path, REGSAM Sam, UniqueKey& K) {
    return static_cast<WinError>(::RegOpenKeyExA(RootKey(R), Path.c_str(), 0, Sam, K.Out()));
}

// One value's data, growing the buffer while the value grows under us.
WinError ReadValue(HKEY K, const char* Name, Value& Out) {
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this reports only the type and size; the size is a first guess, as the
    // value may change before it is read.
    LSTATUS rc = ::RegQueryValueExA(K, Name, nullptr, &type, nullptr, &size);
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        std::vector<std::uint8_t> data(size);
        // Capacity going in, byte count coming out, so it is set afresh each round.
        DWORD got = size;
        rc =
            ::RegQueryValueExA(K, Name, nullptr, &type, data.empty() ? nullptr : data.data(), &got);
        if (rc == ERROR_SUCCESS) {
            data.resize(got);
            Out.Type = type;
            Out.Data = std::move(data);
            return kErrorSuccess;
        }
        // At least doubles, so each retry has more room even from 0: size 0 gives 16 or more, and
        // size 100 with 300 reported gives 300.
        if (rc == ERROR_MORE_DATA)
            size = std::max<DWORD>(got, size * 2 + 16);
    }
    return static_cast<WinError>(rc);
}

} // namespace

WinError Key::Open(Root R, std::string_view Path, Access A, bool Create, Key& Out) {
    // Reset first, so a failed open leaves a closed key and not the previous one.
    Out = Key{};
    std::string path = Normalize(Path);
    UniqueKey k;
    if (AtOrBelowSerialComm(path)) {
        if (A == Access::All || Create)
            return kErrorAccessDenied;
    }
    const REGSAM sam = A == Access::All ? KEY_ALL_ACCESS : KEY_READ;
    WinError e = kErrorSuccess;
    // The root always exists, so an empty path is opened even when creation is asked for.
    if (Create && !path.empty()) {
        e = static_cast<WinError>(::RegCreateKeyExA(RootKey(R), path.c_str(), 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, sam, nullptr, k.Out(),
                                                    nullptr));
    } else {
        e = OpenKey(R, path, sam, k);
    }
    if (e != kErrorSuccess)
        return e;
    // The handle only proved that the key can be had with these rights; root, path and access are
    // what later calls reopen it from.
    Out.root_ = R;
    Out.path_ = std::move(path);
    Out.access_ = A;
    Out.open_ = true;
    return kErrorSuccess;
}

WinError Key::QueryValue(std::string_view Name, Value& Out) const {
    if (!open_)
        return kErrorInvalidHandle;
    UniqueKey k;
    if (WinError e = OpenKey(root_, path_, KEY_QUERY_VALUE, k))
        return e;
    // The copy supplies the terminating null that a string_view need not have.
    return ReadValue(k.Get(), std::string(Name).c_str(), Out);
}

WinError Key::SetValue(std::string_view Name, const Value& V) {
    if (!open_)
        return kErrorInvalidHandle;
    // Checked here because the key is reopened below with write rights, whatever access it was
    // first opened with.
    if (access_ != Access::All)
        return kErrorAccessDenied;
    UniqueKey k;
    if (WinError e = OpenKey(root_, path_, KEY_SET_VALUE, k))
        return e;
    return static_cast<WinError>(::RegSetValueExA(k.Get(), std::string(Name).c_str(), 0, V.Type,
                                                  V.Data.empty() ? nullptr : V.Data.data(),
                                                  static_cast<DWORD>(V.Data.size())));
}

WinError Key::EnumValues(std::vector<std::pair<std::string, Value>>& Out) const {
    Out.clear();
    if (!open_)
        return kErrorInvalidHandle;
    UniqueKey k;
    if (WinError e = OpenKey(root_, path_, KEY_QUERY_VALUE, k))
        return e;
    DWORD maxName = 0;
    if (LSTATUS rc = ::RegQueryInfoKeyA(k.Get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &maxName, nullptr, nullptr, nullptr))
        return static_cast<WinError>(rc);
    std::vector<std::pair<std::string, Value>> values;
    // The reported maximum leaves out the terminating null, hence the extra character.
    std::string name(maxName + 1, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(name.size());
        // Asks for names only; ReadValue fetches the data, as it copes with a value that grows.
        LSTATUS rc =
            ::RegEnumValueA(k.Get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_MORE_DATA) {
            // A longer name was added meanwhile: look at this index again.
            name.resize(name.size() * 2 + 16);
            // Cancels the loop's increment; at index 0 the unsigned counter wraps round and back
            // to 0.
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return static_cast<WinError>(rc);
        std::string valueName(name.data(), length);
        Value v;
        if (WinError e = ReadValue(k.Get(), valueName.c_str(), v)) {
            if (e == kErrorFileNotFound)
                continue; // deleted between the two calls
            return e;
        }
        values.emplace_back(std::move(valueName), std::move(v));
    }
    // Handed over only when complete, so after any error the caller's list is empty, not partial.
    Out = std::move(values);
    return kErrorSuccess;
}

} // namespace os::reg
