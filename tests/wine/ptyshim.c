/* LD_PRELOAD library for running the Windows tests under Wine on a pty: a pty has no modem
 * lines and no line counters, and Wine answers the communication functions that need them
 * (GetCommModemStatus, EscapeCommFunction, WaitCommEvent with the full event mask) with
 * "not supported". For pty slaves this answers those ioctls as a UART with all inputs
 * inactive would: DTR and RTS remember what was set, the counters stay zero, the
 * transmitter is always empty. Once the master has closed they fail as the real ones of a
 * device that has gone. Everything else goes to the real ioctl.
 *
 * Being always empty, the transmitter has nothing for PurgeComm to discard: tcflush of a
 * pty slave's output is left out, since on a pty it drops bytes still on their way to the
 * master, which a UART would have sent (a frame written just before the port closes).
 *
 * Test-only, never shipped. Built for the ABI of the Wine that runs the tests
 * (gcc -m32 -shared -fPIC for 32-bit Wine, whose glibc entry point is __ioctl_time64). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#ifndef TIOCSER_TEMT
#define TIOCSER_TEMT 0x01
#endif

typedef int (*ioctl_fn)(int, unsigned long, void *);

/* The lines the program drives, per pty (by slave number). */
#define MAX_PTYS 4096
static int output_lines[MAX_PTYS];

/* Unix98 pty slaves have majors 136..143. */
static int pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    unsigned int major_no = major(st.st_rdev);
    if (major_no < 136 || major_no > 143)
        return -1;
    unsigned int index = (major_no - 136) * 256 + minor(st.st_rdev);
    return index < MAX_PTYS ? (int)index : -1;
}

/* A slave whose master has closed is hung up, as a UART whose adapter was unplugged:
 * every request then fails with EIO, these too. */
static int hung_up(int fd)
{
    struct pollfd p = {fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

/* 1 when answered here, 0 to pass the request on. */
static int answer(int fd, unsigned long request, void *arg, int *result)
{
    int index = pty_slave(fd);
    if (index < 0)
        return 0;
    if (hung_up(fd)) {
        switch (request) {
        case TIOCMGET:
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCGICOUNT:
        case TIOCSERGETLSR:
            errno = EIO;
            *result = -1;
            return 1;
        default:
            return 0;
        }
    }
    int *lines = &output_lines[index];
    const int driven = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET:
        *(int *)arg = *lines;
        break;
    case TIOCMSET:
        *lines = *(const int *)arg & driven;
        break;
    case TIOCMBIS:
        *lines |= *(const int *)arg & driven;
        break;
    case TIOCMBIC:
        *lines &= ~*(const int *)arg;
        break;
    case TIOCGICOUNT:
        memset(arg, 0, sizeof(struct serial_icounter_struct));
        break;
    case TIOCSERGETLSR:
        *(unsigned int *)arg = TIOCSER_TEMT;
        break;
    default:
        return 0;
    }
    *result = 0;
    return 1;
}

static int forward(const char *name, int fd, unsigned long request, void *arg)
{
    ioctl_fn real = (ioctl_fn)dlsym(RTLD_NEXT, name);
    if (!real)
        real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int result;
    if (answer(fd, request, arg, &result))
        return result;
    return forward("ioctl", fd, request, arg);
}

int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int result;
    if (answer(fd, request, arg, &result))
        return result;
    return forward("__ioctl_time64", fd, request, arg);
}

typedef int (*tcflush_fn)(int, int);

int tcflush(int fd, int queue)
{
    tcflush_fn real = (tcflush_fn)dlsym(RTLD_NEXT, "tcflush");
    if (pty_slave(fd) >= 0) {
        if (queue == TCOFLUSH)
            return 0;
        if (queue == TCIOFLUSH)
            queue = TCIFLUSH;
    }
    return real(fd, queue);
}
