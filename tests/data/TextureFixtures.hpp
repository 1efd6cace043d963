#pragma once

#include "data/resources/TextureLoader.hpp"

#include "NbtxWriter.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace testing_data {

/// The loader error that `body` throws; a test failure when it throws none.
inline data::TextureLoader::LoaderError errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const data::TextureLoader::Error& error) {
        return error.error();
    }
    ADD_FAILURE() << "no loader error";
    return data::TextureLoader::LoaderError::textureCreation;
}

/// An RGBA8Unorm container of `levels` halving levels whose texel (x, y) of level l is (x, y, 10 + l, 255).
inline nbtx::Image rgbaChain(std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    return nbtx::mipChain(70, 4, w, h, levels, [](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        t[0] = std::uint8_t(x), t[1] = std::uint8_t(y), t[2] = std::uint8_t(10 + l), t[3] = 255;
    });
}

} // namespace testing_data
