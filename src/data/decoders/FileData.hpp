#pragma once

#include "platform/foundation/Json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace data {

/// The whole content of a file, or nullopt when it cannot be opened or read or is not a regular file (a
/// folder, a named pipe or a device in its place reads like a missing file).
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

/// The same, with `problem` set to the system's reason when the file cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string& problem);

/// What a file that is not there reports: a name that would leave its folder reads as such a file.
std::string missingFileProblem();
/// `name` in `folder` as a data file names it, for messages: a name that leaves the folder shows as
/// given, like a missing file of that name.
std::filesystem::path namedFile(const std::filesystem::path& folder, const std::string& name);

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

/// The same, with `problem` set to why the file cannot be read or decoded when it cannot.
template <class T> std::optional<T> decodeFile(const std::filesystem::path& path, std::string& problem) {
    const auto text = readWholeFile(path, problem);
    if (!text) return std::nullopt;
    try {
        return platform::json::decode<T>(*text);
    } catch (const platform::json::DecodeError& error) {
        problem = error.what();
        return std::nullopt;
    }
}

/// Logs once per file for the process that a data file a scene needs cannot be used:
/// "Nimbrel: <what> <file> cannot be used (<problem>)<consequence>", the file as given. The readers
/// that skip such a file and play on without it call this, so that every skipped file is named once.
void reportUnusableFile(const std::string& what, const std::filesystem::path& file, const std::string& problem,
                        const std::string& consequence = "");

} // namespace data
