// The registry: two hive files in the prefix in REGEDIT4 text, system.reg for
// HKEY_LOCAL_MACHINE and user.reg for HKEY_CURRENT_USER. Key and value names compare
// case-insensitively. Every write replaces the hive atomically under a lock;
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM is volatile, built from the device map
// at read time and never stored. Every call returns a Windows error number, 0 on success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/winerror.h"

namespace os::reg {

enum class Root { LocalMachine, CurrentUser };

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct Value {
    std::uint32_t Type = kRegNone;
    std::vector<std::uint8_t> Data; // raw bytes; REG_SZ text with its terminating zero
    bool operator==(const Value&) const = default;
};

// REG_SZ value of Text plus its terminating zero; REG_DWORD value of N (little endian).
Value StringValue(std::string_view Text, std::uint32_t Type = kRegSz);
Value DwordValue(std::uint32_t N);

enum class Access { Read, All };

class Key {
public:
    Key() = default;

    // Opens Root\Path ('\'-separated, case-insensitive); with Create, creates missing keys
    // (which writes the hive). kErrorFileNotFound when missing, kErrorAccessDenied when
    // Access::All is asked of a read-only key or the hive cannot be written, kErrorBadDb
    // when the hive file cannot be parsed.
    static WinError Open(Root R, std::string_view Path, Access A, bool Create, Key& Out);

    // kErrorFileNotFound when there is no such value.
    WinError QueryValue(std::string_view Name, Value& Out) const;
    // Adds or replaces one value, leaving the others alone. kErrorAccessDenied on a
    // read-only key.
    WinError SetValue(std::string_view Name, const Value& V);
    // Every value in stored order.
    WinError EnumValues(std::vector<std::pair<std::string, Value>>& Out) const;

    bool IsOpen() const noexcept { return open_; }

private:
    Root root_ = Root::CurrentUser;
    std::string path_;
    Access access_ = Access::Read;
    bool open_ = false;
    // A key built at read time holds what it was built from when opened, so one opening
    // lists the ports once (the POSIX hives).
    bool built_ = false;
    std::vector<std::pair<std::string, Value>> builtValues_;
};

// Hive text format, shared by every backend that keeps hives in files.
namespace hive {

struct KeyData {
    std::string Path; // full, as written: "HKEY_LOCAL_MACHINE\Software\Quarn"
    std::vector<std::pair<std::string, Value>> Values;
};

// Parses REGEDIT4 text. False, with Line set to the 1-based line of the fault, when the
// text is not a valid hive.
bool Parse(std::string_view Text, std::vector<KeyData>& Keys, std::size_t& Line);
std::string Serialize(const std::vector<KeyData>& Keys);

} // namespace hive

} // namespace os::reg
