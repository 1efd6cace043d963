// Feeds arbitrary bytes as a CME table, and for a table that decodes, asks every CME for its apex around
// its samples and fills its shell in both frames: nothing may read out of bounds, and every shell filled
// must be finite.

#include "space/CMERenderer.hpp"
#include "space/CMETable.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

volatile double sink;

void checkFinite(const gpu::NBCMEShell& s) {
    for (const glm::vec4& v : {s.origin, s.axisZ, s.axisX, s.shape, s.extra, s.derived})
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(v[i])) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    space::CMETable table;
    try {
        table = space::CMETable::decodeText(std::string_view(reinterpret_cast<const char*>(bytes), size));
    } catch (const std::exception&) {
        return 0;
    }
    const double date = table.epoch();
    const glm::dmat3 frames[] = {space::CMERenderer::frameMatrix(space::CMERenderer::Frame::eclipticJ2000, date),
                                 space::CMERenderer::frameMatrix(space::CMERenderer::Frame::carrington, date)};
    std::vector<space::CMERenderer::UniformShell> shells;
    for (std::size_t i = 0; i < table.cmes.size() && i < 64; ++i) {
        const auto& cme = table.cmes[i];
        std::vector<double> times = {cme.launchSeconds, -1e300, 1e300};
        for (std::size_t k = 0; k < cme.t.size() && k < 64; ++k) times.insert(times.end(), {cme.t[k], cme.t[k] + 0.5});
        for (const double seconds : times) {
            const auto apex = cme.apex(seconds);
            if (!apex) continue;
            sink = apex->height + apex->speed;
            for (const glm::dmat3& m : frames) {
                gpu::NBCMEShell shell;
                if (!space::CMERenderer::fill(shell, table, i, apex->height, apex->speed, seconds, m, true, true))
                    continue;
                checkFinite(shell);
                if (shells.size() < 4) shells.push_back({shell, apex->height / table.sunRadiusM});
            }
        }
    }
    for (const auto& outline : space::CMERenderer::frontOutlines(shells, table.sunRadiusM, {0, 0, 1}, {8, 25}, 1))
        sink = double(outline.points.size() + outline.alphas.size());
    return 0;
}
