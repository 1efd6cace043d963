#pragma once

#include "tour/RandomSource.hpp"

#include <deque>
#include <memory>

namespace tour_test {

/// A random source that hands out the given answers (each taken modulo the bound), then zeros, so
/// that shuffles and random picks are known in advance.
inline tour::RandomSource scripted(std::deque<std::size_t> answers = {}) {
    auto queue = std::make_shared<std::deque<std::size_t>>(std::move(answers));
    return [queue](std::size_t n) {
        if (queue->empty()) return std::size_t{0};
        const std::size_t value = queue->front() % n;
        queue->pop_front();
        return value;
    };
}

} // namespace tour_test
