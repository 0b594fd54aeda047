#include <cerrno>

#include "platform/os/winerror.h"

namespace os {

namespace {

struct ErrnoMapping {
    int Errno;
    WinError Win;
};

// The numbers Windows gives for the same failure. EAGAIN only reaches this table from an
// operation that would have had to wait on a resource another party holds.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EBUSY, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EAGAIN, kErrorBusy},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {ERANGE, kErrorInvalidParameter},
    {ENOTTY, kErrorNotSupported},
    {ENOSYS, kErrorNotSupported},
    {EOPNOTSUPP, kErrorNotSupported},
    {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EINTR, kErrorOperationAborted},
    {ECANCELED, kErrorOperationAborted},
    {ETIMEDOUT, kErrorTimeout},
    {EIO, kErrorIoDevice},
    {ENXIO, kErrorDeviceNotConnected},
    {ENODEV, kErrorDeviceNotConnected},
    // A network serial port: no server behind the address is a missing port; a connection
    // that breaks is a device that went away.
    {ECONNREFUSED, kErrorFileNotFound},
    {EHOSTUNREACH, kErrorFileNotFound},
    {ENETUNREACH, kErrorFileNotFound},
    {ECONNRESET, kErrorIoDevice},
    {ECONNABORTED, kErrorIoDevice},
    {ENOTCONN, kErrorIoDevice},
};

} // namespace

WinError FromErrno(int Errno) noexcept {
    for (const auto& m : kErrnoTable)
        if (m.Errno == Errno)
            return m.Win;
    return kErrorGenFailure;
}

} // namespace os
