// Owned descriptors and wake-ups: every descriptor the layer opens is held by a UniqueFd, and
// every "wake that waiting thread" is a WakeUp, an eventfd that a poll can wait on beside
// the descriptors it watches.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace os {

// A descriptor closed when its owner goes; -1 holds nothing.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int Fd) noexcept : fd_(Fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& Other) noexcept : fd_(Other.Release()) {}
    UniqueFd& operator=(UniqueFd&& Other) noexcept {
        if (this != &Other)
            Reset(Other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int Release() noexcept { return std::exchange(fd_, -1); }
    void Reset(int Fd = -1) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = Fd;
    }
    // Closes now and says how that went (a late write error shows up here): close's result.
    int Close() noexcept { return ::close(Release()); }

private:
    int fd_ = -1;
};

// A wake-up a poll can wait on (POLLIN on Fd()). Signals coalesce: one Drain takes them all.
// Signal is async-signal-safe, so a signal handler may call it.
class WakeUp {
public:
    // Fd() is -1 when the system had no eventfd to give; Valid() tells, Error() says why
    // (the errno of the failed eventfd, 0 when it was had), so no later call can reset it.
    WakeUp() noexcept
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), error_(fd_ ? 0 : errno) {}
    bool Valid() const noexcept { return static_cast<bool>(fd_); }
    int Error() const noexcept { return error_; }
    int Fd() const noexcept { return fd_.Get(); }
    void Signal() const noexcept {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_.Get(), &one, sizeof one);
    }
    // True when it had been signalled since the last Drain.
    bool Drain() const noexcept {
        std::uint64_t count = 0;
        return ::read(fd_.Get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }

private:
    UniqueFd fd_;
    int error_ = 0;
};

} // namespace os
