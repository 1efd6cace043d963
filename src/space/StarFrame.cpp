#include "space/StarFrame.hpp"

namespace space {

glm::mat3 starMatrix(const data::Rows& columns) {
    if (columns.size() != 3) return glm::mat3(1.0f);
    for (const auto& column : columns)
        if (column.size() != 3) return glm::mat3(1.0f);
    glm::mat3 m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[c][r] = float(columns[std::size_t(c)][std::size_t(r)]);
    return m;
}

} // namespace space
