#include <cerrno>

#include <gtest/gtest.h>

#include "platform/os/winerror.h"

namespace {

struct ErrnoCase {
    int Errno;
    os::WinError Expected;
};

// The numbers a user sees in "(win error code: N)" for the failures a serial port meets.
constexpr ErrnoCase kCases[] = {
    {0, 0},       {ENOENT, 2},   {ENOTDIR, 3},   {EMFILE, 4},         {EACCES, 5},
    {EBUSY, 5},   {EPERM, 5},    {EROFS, 5},     {EBADF, 6},          {ENOMEM, 8},
    {EINVAL, 87}, {EPIPE, 109},  {ENOSPC, 112},  {ENAMETOOLONG, 206}, {ETIMEDOUT, 1460},
    {EIO, 1117},  {ENXIO, 1167}, {ENODEV, 1167},
};

TEST(FromErrno, MapsEachErrnoToItsWindowsNumber) {
    for (const auto& c : kCases)
        EXPECT_EQ(os::FromErrno(c.Errno), c.Expected) << "errno " << c.Errno;
}

TEST(FromErrno, UnknownErrnoIsGeneralFailure) {
    EXPECT_EQ(os::FromErrno(EHWPOISON), os::kErrorGenFailure);
    EXPECT_EQ(os::FromErrno(-1), os::kErrorGenFailure);
    EXPECT_EQ(os::FromErrno(100000), os::kErrorGenFailure);
}

} // namespace
