// termios2 lives in the kernel's <asm/termbits.h>, whose struct termios and constants clash
// with glibc's <termios.h>; this file includes only the kernel's and so cannot share a
// translation unit with the rest of the serial backend.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/os/serial/termios2_posix.h"

namespace os {

int SetArbitrarySpeed(int Fd, std::uint32_t Baud) noexcept {
    termios2 t{};
    if (::ioctl(Fd, TCGETS2, &t) != 0)
        return errno;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = Baud;
    t.c_ospeed = Baud;
    if (::ioctl(Fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

int GetSpeed(int Fd, std::uint32_t& InBaud, std::uint32_t& OutBaud) noexcept {
    termios2 t{};
    if (::ioctl(Fd, TCGETS2, &t) != 0)
        return errno;
    InBaud = t.c_ispeed;
    OutBaud = t.c_ospeed;
    return 0;
}

} // namespace os
