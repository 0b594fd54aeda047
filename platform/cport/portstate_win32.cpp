// The relay state store on Windows: a key per line under
// HKEY_CURRENT_USER\Software\Tolvane\Ports, and a named mutex per line in the session that
// every changer owns while it changes the line (a mutex belongs to the thread that took it,
// so a lock is never handed to another thread).
#include "platform/os/windows_win32.h"

#include <algorithm>
#include <string>

#include "platform/cport/portstate_store.h"
#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"

namespace cport {

namespace {

constexpr DWORD kLockPollMs = 10;
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// A key per line: a key name holds no backslash.
bool Storable(const std::string& Key) {
    return !Key.empty() && Key.find('\\') == std::string::npos;
}

std::string RecordPath(const std::string& Key) {
    return std::string(store::kPortsKey) + "\\" + Key;
}

} // namespace

std::string PortStateKey(std::string_view Port) {
    if (const auto n = os::ComPortNumber(Port))
        return "COM" + std::to_string(*n);
    if (Port.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        Port.remove_prefix(kDevicePrefix.size());
    return os::AsciiUppered(Port);
}

PortStateLock::Native::~Native() {
    const HANDLE mutex = reinterpret_cast<HANDLE>(Handle);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

namespace store {

os::WinError TakeLock(const std::string& Key, std::unique_ptr<PortStateLock::Native>& Out,
                      const std::function<bool()>& GiveUp) {
    if (!Storable(Key))
        return os::kErrorInvalidName;
    const std::string name = "Local\\Tolvane.PortState." + Key;
    const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return static_cast<os::WinError>(::GetLastError());
    for (;;) {
        const DWORD got = ::WaitForSingleObject(mutex, GiveUp ? kLockPollMs : INFINITE);
        // An owner that ended without giving the mutex up left the record whole (each write
        // is), so an abandoned mutex is taken as any other.
        if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED)
            break;
        if (got != WAIT_TIMEOUT) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(mutex);
            return static_cast<os::WinError>(e);
        }
        if (GiveUp()) {
            ::CloseHandle(mutex);
            return os::kErrorOperationAborted;
        }
    }
    Out = std::make_unique<PortStateLock::Native>(reinterpret_cast<std::intptr_t>(mutex));
    return os::kErrorSuccess;
}

os::WinError ReadRecord(const std::string& Key, Values& Out, bool& Found) {
    Out.clear();
    Found = false;
    if (!Storable(Key))
        return os::kErrorSuccess;
    os::reg::Key key;
    os::WinError e = os::reg::Key::Open(os::reg::Root::CurrentUser, RecordPath(Key),
                                        os::reg::Access::Read, false, key);
    if (e == os::kErrorFileNotFound)
        return os::kErrorSuccess;
    if (e == os::kErrorSuccess)
        e = key.EnumValues(Out);
    if (e != os::kErrorSuccess)
        return e;
    Found = true;
    return os::kErrorSuccess;
}

os::WinError WriteRecord(const std::string& Key, const Values& In) {
    if (!Storable(Key))
        return os::kErrorInvalidName;
    const std::string path = RecordPath(Key);
    HKEY key = nullptr;
    if (LSTATUS rc =
            ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return static_cast<os::WinError>(rc);
    // The values the record no longer has go first, then the new ones are set: each value
    // is written whole by the registry.
    os::reg::Key reader;
    Values old;
    os::WinError e =
        os::reg::Key::Open(os::reg::Root::CurrentUser, path, os::reg::Access::Read, false, reader);
    if (e == os::kErrorSuccess)
        e = reader.EnumValues(old);
    for (const auto& [name, value] : old) {
        if (e != os::kErrorSuccess)
            break;
        const bool kept = std::any_of(
            In.begin(), In.end(), [&](const auto& V) { return os::EqualNoCase(V.first, name); });
        if (!kept)
            e = static_cast<os::WinError>(::RegDeleteValueA(key, name.c_str()));
    }
    for (const auto& [name, value] : In) {
        if (e != os::kErrorSuccess)
            break;
        e = static_cast<os::WinError>(::RegSetValueExA(
            key, name.c_str(), 0, value.Type, value.Data.empty() ? nullptr : value.Data.data(),
            static_cast<DWORD>(value.Data.size())));
    }
    ::RegCloseKey(key);
    return e;
}

} // namespace store

} // namespace cport
