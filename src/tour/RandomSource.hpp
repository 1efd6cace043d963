#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace tour {

/// A uniform random choice: given n > 0, an index in 0 ..< n. Tests hand the tour a source of their
/// own so that its shuffles and random picks are known in advance.
using RandomSource = std::function<std::size_t(std::size_t n)>;

/// The system's random source (seeded once from the system's entropy).
RandomSource systemRandom();

/// Shuffles `items` in place, every order equally likely (Fisher-Yates).
template <class T>
void shuffle(std::vector<T>& items, const RandomSource& random) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[random(i)]);
}

} // namespace tour
