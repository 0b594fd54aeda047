// The figures the benchmarks report of their samples. Header-only: each benchmark builds
// from its own source.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

// Nearest rank: the 99th percentile of 200 samples is the second largest. NaN without samples.
inline double Quantile(std::vector<double> V, double Q) {
    if (V.empty())
        return NAN;
    std::sort(V.begin(), V.end());
    const auto rank = static_cast<std::size_t>(std::ceil(Q * static_cast<double>(V.size())));
    return V[std::clamp<std::size_t>(rank, 1, V.size()) - 1];
}

// The middle sample, or the mean of the two middle ones. NaN without samples.
inline double Median(std::vector<double> V) {
    if (V.empty())
        return NAN;
    std::sort(V.begin(), V.end());
    const std::size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

} // namespace bench
