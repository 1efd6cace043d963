#include "data/decoders/FileData.hpp"

#include "platform/foundation/RegularFile.hpp"

#include <limits>

namespace data {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    return platform::regular_file::read(path, std::numeric_limits<std::size_t>::max());
}

} // namespace data
