/*
 * Checks names component by component as text, without touching the disk, and joins the accepted
 * ones to a base folder.
 */
#include "data/decoders/SafePath.hpp"

#include "platform/foundation/Error.hpp"

#include <cerrno>
#include <cstring>

namespace data {

bool isSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view component = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        // For "a/" the second pass starts at the end of the name, gets an empty component and
        // rejects it.
        if (component.empty() || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool isSafeFolderName(std::string_view name) {
    // The component check lets "." through, which would name the base folder itself.
    return isSafeRelativeName(name) && name.find('/') == std::string_view::npos && name != ".";
}

std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& base, std::string_view name) {
    if (!isSafeRelativeName(name)) return std::nullopt;
    return base / std::filesystem::path(name);
}

std::filesystem::path safeJoinOrThrow(const std::filesystem::path& base, std::string_view name) {
    if (auto path = safeJoin(base, name)) return *path;
    // Carries ENOENT although no file was opened.
    throw platform::Error("POSIX", ENOENT, std::strerror(ENOENT));
}

} // namespace data
