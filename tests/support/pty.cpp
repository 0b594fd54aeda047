/*
 * Plays a serial device for tests: the test holds the master end of a pty pair, and the program
 * opens the slave through a link in a temporary prefix that XDG_DATA_HOME points to. The prefix
 * has to exist before a card is made in it. The master does not block, so the reads and writes
 * here poll when there is no data or no room. A card ends in CloseMaster, called by the test, by
 * FloodThenVanish or by the destructor; later calls do nothing.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/os/serial/termios2_posix.h"

namespace support {

namespace {

[[noreturn]] void Fail(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

} // namespace

TempPrefix::TempPrefix() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        Fail("mkdtemp");
    root_ = tmpl;
    std::filesystem::create_directories(DosDevices());
    // Copied before setenv, which may invalidate the pointer. hadXdg_ tells an unset variable from
    // an empty one, so the destructor knows whether to restore or unset it.
    if (const char* old = std::getenv("XDG_DATA_HOME")) {
        hadXdg_ = true;
        savedXdg_ = old;
    }
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
}

TempPrefix::~TempPrefix() {
    if (hadXdg_)
        ::setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

PtyCard::PtyCard(const TempPrefix& Prefix, std::string Name) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
        Fail("openpty");
    // ttyname needs the slave open and returns a buffer that later calls overwrite, so the path is
    // copied before the close.
    slavePath_ = ::ttyname(slave);
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    link_ = Prefix.DosDevices() / Name;
    // Throws when the name is already there, so two cards in one prefix need different names.
    std::filesystem::create_symlink(slavePath_, link_);
}

PtyCard::~PtyCard() {
    CloseMaster();
    std::error_code ec;
    // Removes the link itself, not what it points to.
    std::filesystem::remove(link_, ec);
}

// Asks for no more than is still missing, so bytes beyond N stay for the next read. The timeout
// starts anew with each wait.
std::string PtyCard::ReadExactly(std::size_t N, int TimeoutMs) {
    std::string got;
    char buf[4096];
    while (got.size() < N) {
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, N - got.size()));
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means nothing is waiting, EIO that no process has the slave open. Both go on to
        // the poll, which on a hang-up without data ends the read early, so the program should
        // have the port open by then.
        if (n < 0 && errno != EAGAIN && errno != EIO)
            Fail("read master");
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, TimeoutMs) <= 0)
            break;
        if (!(p.revents & POLLIN))
            break; // slave closed, nothing more to come
    }
    return got;
}

std::string PtyCard::ReadAvailable() {
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        // An empty line and a hung-up slave both end the read here, without an exception.
        if (n <= 0)
            return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

void PtyCard::Write(std::string_view Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        // A write may take only part of the bytes; the rest follows once the program has read
        // enough to make room.
        const ssize_t n = ::write(master_, Bytes.data() + done, Bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            Fail("write master");
        }
    }
}

termios PtyCard::SlaveTermios() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0)
        Fail("tcgetattr master");
    return t;
}

std::uint32_t PtyCard::SlaveSpeed() const {
    std::uint32_t in = 0, out = 0;
    // GetSpeed returns its error, while Fail reads errno.
    if (int err = os::GetSpeed(master_, in, out)) {
        errno = err;
        Fail("TCGETS2 master");
    }
    return out;
}

bool PtyCard::SlaveHeldOpen() const {
    // No events are asked for because POLLHUP is reported regardless, and the timeout of 0 makes
    // this a look at the present state.
    pollfd p{master_, 0, 0};
    return ::poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP);
}

void PtyCard::CloseMaster() {
    if (master_ < 0)
        return;
    // The device's node goes with the device, as an unplugged adapter's does: the kernel
    // hands the pty's number to the next pair at once, and a program still reopening this
    // name (listen --reconnect) must not find another test's device under it. The link is
    // turned, in one step, to a node that never exists, so the name stays mapped.
    std::error_code ec;
    // Only a link that still points to this slave is turned. This comes before the close, which is
    // what frees the pty's number.
    if (std::filesystem::read_symlink(link_, ec) == slavePath_) {
        // Built by appending: GCC 12 warns wrongly (-Wrestrict) on "." + a temporary string.
        const std::filesystem::path turned =
            link_.parent_path() / std::string(".").append(link_.filename().string());
        // For com3 the new link is made as .com3 and renamed over the old one, so the name is
        // never missing. A leftover .com3 would make create_symlink fail.
        std::filesystem::remove(turned, ec);
        std::filesystem::create_symlink(slavePath_ + ".gone", turned, ec);
        if (!ec)
            std::filesystem::rename(turned, link_, ec);
    }
    ::close(master_);
    master_ = -1;
}

void PtyCard::FloodThenVanish(std::string_view Bytes, const std::atomic<bool>& GiveUp) {
    for (std::size_t at = 0; at < Bytes.size() && !GiveUp;) {
        const ssize_t n = ::write(master_, Bytes.data() + at, Bytes.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else {
            // The short wait lets GiveUp be seen within about 100 ms even when the program has
            // stopped reading.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    CloseMaster();
}

} // namespace support
