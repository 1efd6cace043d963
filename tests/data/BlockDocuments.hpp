#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/foundation/Json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace blocks {

/// A valid planet.json carrying one more key.
inline std::string manifestWith(const std::string& key, const std::string& block) {
    return R"({"id":"w","name":"W","radius":1000,"flattening":0,"minHeight":0,"maxHeight":0,"layers":[],)"
           R"("tour":"tour.json",")" +
           key + "\":" + block + "}";
}

/// A valid tour file whose second site carries one more key.
inline std::string tourWith(const std::string& key, const std::string& block) {
    return R"({"planet":"w","sites":[{"id":"a","name":"A","description":"","keyframes":[],"pois":[]},)"
           R"({"id":"b","name":"B","description":"","keyframes":[],"pois":[],")" +
           key + "\":" + block + "}]}";
}

/// One document of a table: accepted when `failingPath` is null, else rejected at that path.
struct Case {
    const char* block;
    const char* failingPath;
};

/// Decodes `text` as T and checks the outcome against `c`.
template <class T> void expectOutcome(const std::string& text, const Case& c) {
    SCOPED_TRACE(c.block);
    if (!c.failingPath) {
        EXPECT_NO_THROW(platform::json::decode<T>(text));
        return;
    }
    try {
        platform::json::decode<T>(text);
        ADD_FAILURE() << "accepted, expected a failure at " << c.failingPath;
    } catch (const platform::json::DecodeError& e) {
        EXPECT_EQ(e.path(), c.failingPath) << e.what();
    }
}

/// The JSON written for a record equals the document it was decoded from (compared as JSON values, so
/// key order does not matter).
template <class T> void expectRoundTrip(const std::string& block) {
    SCOPED_TRACE(block);
    const T record = platform::json::decode<T>(block);
    EXPECT_EQ(nlohmann::json::parse(platform::json::encode(record)), nlohmann::json::parse(block));
}

} // namespace blocks
