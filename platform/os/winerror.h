// Windows error numbers. Every failure of the operating-system layer is reported as one of
// these, so the messages the user sees carry the number Windows would give.
#pragma once

#include <cstdint>

namespace os {

using WinError = std::uint32_t;

inline constexpr WinError kErrorSuccess = 0;
inline constexpr WinError kErrorFileNotFound = 2;
inline constexpr WinError kErrorPathNotFound = 3;
inline constexpr WinError kErrorTooManyOpenFiles = 4;
inline constexpr WinError kErrorAccessDenied = 5;
inline constexpr WinError kErrorInvalidHandle = 6;
inline constexpr WinError kErrorNotEnoughMemory = 8;
inline constexpr WinError kErrorBadCommand = 22;
inline constexpr WinError kErrorWriteFault = 29;
inline constexpr WinError kErrorReadFault = 30;
inline constexpr WinError kErrorGenFailure = 31;
inline constexpr WinError kErrorSharingViolation = 32;
inline constexpr WinError kErrorNotSupported = 50;
inline constexpr WinError kErrorFileExists = 80;
inline constexpr WinError kErrorInvalidParameter = 87;
inline constexpr WinError kErrorBrokenPipe = 109;
inline constexpr WinError kErrorDiskFull = 112;
inline constexpr WinError kErrorSemTimeout = 121;
inline constexpr WinError kErrorInsufficientBuffer = 122;
inline constexpr WinError kErrorInvalidName = 123;
inline constexpr WinError kErrorDirNotEmpty = 145;
inline constexpr WinError kErrorBusy = 170;
inline constexpr WinError kErrorAlreadyExists = 183;
inline constexpr WinError kErrorFilenameExcedRange = 206;
inline constexpr WinError kErrorMoreData = 234;
inline constexpr WinError kErrorOperationAborted = 995;
inline constexpr WinError kErrorIoPending = 997;
inline constexpr WinError kErrorBadDb = 1009;
inline constexpr WinError kErrorBadKey = 1010;
inline constexpr WinError kErrorCantOpen = 1011;
inline constexpr WinError kErrorCantRead = 1012;
inline constexpr WinError kErrorCantWrite = 1013;
inline constexpr WinError kErrorRegistryCorrupt = 1015;
inline constexpr WinError kErrorIoDevice = 1117;
inline constexpr WinError kErrorDeviceNotConnected = 1167;
inline constexpr WinError kErrorTimeout = 1460;

// Maps a POSIX errno value onto the Windows error number (one table for the whole layer).
WinError FromErrno(int Errno) noexcept;

} // namespace os
