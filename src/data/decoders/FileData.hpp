#pragma once

#include "platform/foundation/Json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace data {

/// The whole content of a file, or nullopt when it cannot be opened or read or is not a regular file (a
/// folder, a named pipe or a device in its place reads like a missing file).
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

/// The file decoded strictly as T, or nullopt when it cannot be read or decoded (for the readers that
/// treat both alike and report nothing).
template <class T> std::optional<T> decodeFile(const std::filesystem::path& path) {
    const auto text = readWholeFile(path);
    if (!text) return std::nullopt;
    try {
        return platform::json::decode<T>(*text);
    } catch (const platform::json::DecodeError&) {
        return std::nullopt;
    }
}

} // namespace data
