// The device's input queue: a bounded ring of received bytes, as a serial driver keeps one.
// Not locked: its owner serialises the reader that fills it and the calls that empty it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

namespace os {

class InputQueue {
public:
    explicit InputQueue(std::size_t Capacity)
        : buffer_(std::make_unique<std::byte[]>(Capacity)), capacity_(Capacity) {}

    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return capacity_; }
    bool Full() const noexcept { return size_ == capacity_; }

    // The free room after the last byte, in one piece (maybe less than all of it).
    std::span<std::byte> Room() noexcept {
        const std::size_t tail = (head_ + size_) % capacity_;
        const std::size_t end = tail >= head_ && !(size_ == capacity_) ? capacity_ : head_;
        return {buffer_.get() + tail, size_ == capacity_ ? 0 : end - tail};
    }
    // N bytes of Room() now hold input.
    void Commit(std::size_t N) noexcept { size_ += N; }

    // Moves up to Out.size() of the oldest bytes into Out; the count moved.
    std::size_t Take(std::span<std::byte> Out) noexcept {
        std::size_t done = 0;
        while (done < Out.size() && size_ > 0) {
            const std::size_t n = std::min({Out.size() - done, size_, capacity_ - head_});
            std::copy_n(buffer_.get() + head_, n, Out.data() + done);
            head_ = (head_ + n) % capacity_;
            size_ -= n;
            done += n;
        }
        if (size_ == 0)
            head_ = 0; // the next fill gets the whole ring in one piece
        return done;
    }
    void Clear() noexcept { head_ = size_ = 0; }

private:
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t capacity_;
    std::size_t head_ = 0, size_ = 0;
};

} // namespace os
