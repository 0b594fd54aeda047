// The start of every visual line of the receive log: a rising sequence of text positions, one
// for every few dozen received bytes when lines wrap. Each is kept in 32 bits, with the upper
// bits once per run of starts that share them, so the index takes half the memory whole
// positions would and still answers in constant time (and a position's line in a binary
// search).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vcl {

class TLineStarts {
public:
    // 64 bits on every build, so that the 32-bit one keeps the same index.
    using Pos = std::int64_t;

    std::size_t size() const noexcept { return low_.size(); }
    bool empty() const noexcept { return low_.empty(); }

    Pos operator[](std::size_t I) const noexcept { return RunOf(I).Base + Pos(low_[I]); }
    Pos back() const noexcept { return runs_.back().Base + Pos(low_.back()); }

    // Start is not below back().
    void push_back(Pos Start) {
        const Pos base = Start & ~kLowMask;
        if (runs_.empty() || runs_.back().Base != base)
            runs_.push_back({low_.size(), base});
        low_.push_back(std::uint32_t(Start & kLowMask));
    }
    // Moves the last start on to Start (not below the one before it).
    void set_back(Pos Start) {
        low_.pop_back();
        if (runs_.back().First == low_.size())
            runs_.pop_back();
        push_back(Start);
    }
    void clear() noexcept {
        low_.clear();
        runs_.clear();
    }

    // The number of starts not above Position (std::upper_bound's index).
    std::size_t UpperBound(Pos Position) const noexcept {
        // The last run whose starts may be at or below Position.
        auto run = std::upper_bound(runs_.begin(), runs_.end(), Position,
                                    [](Pos P, const Run& R) { return P < R.Base; });
        if (run == runs_.begin())
            return 0;
        --run;
        const std::size_t first = run->First;
        const std::size_t end = run + 1 == runs_.end() ? low_.size() : (run + 1)->First;
        if (Position - run->Base > kLowMask)
            return end; // all of this run, and the next begins above Position
        const auto low = std::uint32_t(Position - run->Base);
        const auto begin = low_.begin() + std::ptrdiff_t(first);
        return first + std::size_t(std::upper_bound(begin, low_.begin() + std::ptrdiff_t(end),
                                                    low) -
                                   begin);
    }

private:
    static constexpr Pos kLowMask = 0xFFFFFFFF;
    struct Run {
        std::size_t First; // index of its first start
        Pos Base;          // the upper bits its starts share
    };
    const Run& RunOf(std::size_t I) const noexcept {
        // Nearly always the last run (a log below 4 GiB has one).
        if (runs_.back().First <= I)
            return runs_.back();
        return *(std::upper_bound(runs_.begin(), runs_.end(), I,
                                  [](std::size_t J, const Run& R) { return J < R.First; }) -
                 1);
    }

    std::deque<std::uint32_t> low_;
    std::vector<Run> runs_;
};

} // namespace vcl
