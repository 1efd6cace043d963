// The sample spacecraft's levels of detail: a craft drawn at its coarse level, as it is while it covers
// few pixels, shows the same outline as at its fine level to every camera that looks at it from the
// side or from above.

#include "SpacecraftShapes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int cells = 96;
// The raster spans this many metres each way from the craft's middle, more than either craft's size.
constexpr double half = 4.0;

using Point = std::array<double, 2>;

/// The cells of a `cells` x `cells` raster whose centres the level's triangles cover, seen from far away
/// in the direction of azimuth `azimuth` (degrees from +y towards +x) and elevation `elevation` above
/// the ground plane, around the point 1.5 m up the z axis.
std::vector<bool> outline(const nbm::Level& level, double azimuth, double elevation) {
    const double a = azimuth * std::numbers::pi / 180, e = elevation * std::numbers::pi / 180;
    const std::array<double, 3> right{std::cos(a), -std::sin(a), 0};
    const std::array<double, 3> up{-std::sin(e) * std::sin(a), -std::sin(e) * std::cos(a), std::cos(e)};
    const auto project = [&](const nbm::Vec3& p) {
        const double x = p[0], y = p[1], z = p[2] - 1.5;
        return Point{x * right[0] + y * right[1] + z * right[2], x * up[0] + y * up[1] + z * up[2]};
    };
    const auto side = [](const Point& p, const Point& q, const Point& r) {
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
    };
    std::vector<bool> covered(std::size_t(cells * cells), false);
    for (std::size_t t = 0; t + 2 < level.indices.size(); t += 3) {
        const Point p0 = project(level.vertices[level.indices[t]].position);
        const Point p1 = project(level.vertices[level.indices[t + 1]].position);
        const Point p2 = project(level.vertices[level.indices[t + 2]].position);
        const double area = side(p0, p1, p2);
        if (std::abs(area) < 1e-9) continue; // seen edge-on
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                const Point c{-half + (i + 0.5) * 2 * half / cells, -half + (j + 0.5) * 2 * half / cells};
                const double w0 = side(p1, p2, c) * area, w1 = side(p2, p0, c) * area, w2 = side(p0, p1, c) * area;
                if (w0 >= 0 && w1 >= 0 && w2 >= 0) covered[std::size_t(j * cells + i)] = true;
            }
    }
    return covered;
}

/// The cells both outlines cover over the cells either covers.
double overlap(const std::vector<bool>& a, const std::vector<bool>& b) {
    int both = 0, either = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        both += a[k] && b[k];
        either += a[k] || b[k];
    }
    return either > 0 ? double(both) / either : 1.0;
}

TEST(SampleSpacecraft, ACraftOnTheGroundShowsTheSameOutlineAtItsCoarseLevel) {
    const std::vector<std::pair<std::string, std::function<std::vector<nbm::Level>()>>> crafts{
        {"lander", nbm::landerLevels}, {"rover", nbm::roverLevels}};
    for (const auto& [name, levels] : crafts) {
        const auto both = levels();
        ASSERT_EQ(both.size(), 2u) << name;
        for (double elevation : {0.0, 12.0, 30.0, 60.0, 90.0})
            for (double azimuth = 0; azimuth < 360; azimuth += 30) {
                const auto fine = outline(both[0], azimuth, elevation);
                const auto coarse = outline(both[1], azimuth, elevation);
                EXPECT_GE(overlap(fine, coarse), 0.99)
                    << name << " seen from azimuth " << azimuth << ", elevation " << elevation;
            }
    }
}

} // namespace
