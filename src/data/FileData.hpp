#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace data {

/// The whole content of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

} // namespace data
