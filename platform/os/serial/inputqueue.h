// The device's input queue: a bounded ring of received bytes, as a serial driver keeps one.
// Not locked: its owner serialises the calls. The bytes themselves may move outside the
// owner's lock, as the two ends never share a byte: the filler writes into Room() and then
// commits what it wrote; the taker copies out of Filled() and then drops what it copied. The
// ring only moves its start back to the front when it is empty and nobody fills it.
#pragma once

#include <algorithm>
#include <array>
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

    // The free room after the last byte, in one piece (maybe less than all of it). Valid
    // until the next Commit or Clear; Take and Drop leave it alone.
    std::span<std::byte> Room() noexcept {
        if (size_ == 0)
            head_ = 0; // the whole ring in one piece
        const std::size_t tail = (head_ + size_) % capacity_;
        const std::size_t end = tail >= head_ && !(size_ == capacity_) ? capacity_ : head_;
        return {buffer_.get() + tail, size_ == capacity_ ? 0 : end - tail};
    }
    // N bytes of Room() now hold input.
    void Commit(std::size_t N) noexcept { size_ += N; }

    // The oldest bytes, in at most two pieces (the second where the ring goes round its end;
    // empty when it does not). Valid until the next Drop or Clear; Room and Commit leave them
    // alone.
    std::array<std::span<const std::byte>, 2> Filled() const noexcept {
        const std::size_t first = std::min(size_, capacity_ - head_);
        return {std::span<const std::byte>(buffer_.get() + head_, first),
                std::span<const std::byte>(buffer_.get(), size_ - first)};
    }
    // The N oldest bytes (at most Size()) are gone.
    void Drop(std::size_t N) noexcept {
        head_ = (head_ + N) % capacity_;
        size_ -= N;
    }

    // Moves up to Out.size() of the oldest bytes into Out; the count moved.
    std::size_t Take(std::span<std::byte> Out) noexcept {
        std::size_t done = 0;
        while (done < Out.size() && size_ > 0) {
            const auto piece = Filled()[0];
            const std::size_t n = std::min(Out.size() - done, piece.size());
            std::copy_n(piece.data(), n, Out.data() + done);
            Drop(n);
            done += n;
        }
        return done;
    }
    void Clear() noexcept { head_ = size_ = 0; }

private:
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t capacity_;
    std::size_t head_ = 0, size_ = 0;
};

} // namespace os
