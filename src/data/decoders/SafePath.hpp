#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace data {

/// Names taken from data files (world ids, tour file names, texture and table names) become paths only
/// inside their base folder. A name is accepted when it is a relative path whose components are all
/// non-empty and none is ".."; an absolute name, an empty component ("a//b", a trailing "/") or a NUL
/// byte rejects it. A rejected name is treated by every caller as a file that does not exist.
bool isSafeRelativeName(std::string_view name);

/// A world id names one folder directly under the data root: a safe name of exactly one component,
/// and not ".".
bool isSafeFolderName(std::string_view name);

/// `base / name` when `name` is a safe relative name, otherwise nullopt.
std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& base, std::string_view name);

/// `safeJoin` for readers whose missing file is an exception: a rejected name throws what opening a
/// missing file throws (`platform::Error` of domain "POSIX" and code ENOENT).
std::filesystem::path safeJoinOrThrow(const std::filesystem::path& base, std::string_view name);

} // namespace data
