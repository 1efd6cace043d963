/*
 * Decides on the CPU how much of the sky-view table and of the aerial volume to recompute in a
 * frame, without touching the GPU. For both, plan compares the wanted view with what the front
 * holds and returns a step without changing anything; the caller does that work and then hands the
 * step to apply, which records it. If the work fails, apply must be skipped, so that the next plan
 * still sees it as due. Work in bands runs over several frames, with pending holding the next row.
 */
#include "atmosphere/EarthSchedules.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace atmosphere {

namespace {

// The indices follow the element order of EarthTables::skyViewKey: Sun at 1 to 3, Moon at 4 to 6,
// two pole components at 17 and 18.
bool isDirection(std::size_t i) { return (i >= 1 && i <= 6) || i == 17 || i == 18; }

/// The flag and step words travel as their bit patterns, which as floats are tiny (denormal): a
/// tolerance relative to their value would let any change of them pass, so they must match exactly.
bool isBitPattern(std::size_t i) { return i == 8 || i == 9; }

// Rounds up so that the bands cover every row: 192 rows in 5 bands give 39 each and 36 in the
// last.
int rowsPerBand(int rows, int bands) {
    const int n = std::max(bands, 1);
    return (rows + n - 1) / n;
}

} // namespace

bool sameSkyViewKey(const std::vector<float>& newKey, const std::vector<float>& oldKey, float dirTol) {
    if (newKey.size() != oldKey.size()) return false;
    for (std::size_t i = 0; i < newKey.size(); ++i) {
        const float v = newKey[i];
        float tolerance;
        if (isBitPattern(i)) {
            if (std::memcmp(&v, &oldKey[i], sizeof v) != 0) return false;
            continue;
        }
        // The 10 m floor is the larger up to an altitude of 2000 m; at 100 km the tolerance is 500
        // m.
        if (i == 0) tolerance = std::max(0.005f * std::fabs(v), 10.0f);
        else if (isDirection(i)) tolerance = dirTol;
        else tolerance = std::max(std::fabs(v), 1e-30f) * 1e-6f;
        // Negated so that NaN counts as a difference.
        if (!(std::fabs(v - oldKey[i]) <= tolerance)) return false;
    }
    return true;
}

SkyViewStep SkyViewSchedule::plan(const std::vector<float>& newKey, float scale, bool canRescale, int bands,
                                  float dirTol) const {
    SkyViewStep step;
    const bool same = sameSkyViewKey(newKey, key, dirTol);
    if (key.empty() || !canRescale) {
        if (same && !key.empty() && frontScale == scale && !pending) return step;
        step.kind = SkyViewStep::Kind::whole;
        step.firstRow = 0;
        step.lastRow = rows - 1;
        return step;
    }
    // Tested before any pending band, because the rescale overwrites the back table that the bands
    // were filling.
    if (frontScale != scale) {
        step.kind = SkyViewStep::Kind::rescale;
        step.ratio = scale / std::max(frontScale, 1e-30f);
        // Measured from the last full march, not the last rescale: marched at 1 and rescaled to
        // 50, a scale of 150 is a step of only 3 but exceeds the hundredfold limit.
        step.reMarch = marchScale <= 0 || std::fabs(std::log10(scale / marchScale)) > 2;
        step.firstRow = 0;
        step.lastRow = rows - 1;
        return step;
    }
    if (!pending && same) return step;
    step.kind = SkyViewStep::Kind::band;
    step.firstRow = pending.value_or(0);
    step.lastRow = std::min(step.firstRow + rowsPerBand(rows, bands), rows) - 1;
    step.completes = step.lastRow >= rows - 1;
    return step;
}

void SkyViewSchedule::apply(const SkyViewStep& step, const std::vector<float>& newKey, float scale) {
    switch (step.kind) {
    case SkyViewStep::Kind::none:
        return;
    case SkyViewStep::Kind::whole:
        key = newKey;
        frontScale = marchScale = scale;
        pending.reset();
        siteMarched = true;
        farRescaled = false;
        return;
    // key and marchScale stay, because the picture is still the one marched earlier; a view that
    // has changed is then found by a later plan.
    case SkyViewStep::Kind::rescale:
        // The rescale writes the back table: a march under way there starts again, and a site's first
        // one is not dropped.
        frontScale = scale;
        farRescaled = farRescaled || step.reMarch;
        if (step.reMarch || !siteMarched) pending = 0;
        else pending.reset();
        return;
    case SkyViewStep::Kind::band:
        if (step.completes) {
            key = newKey;
            marchScale = scale;
            pending.reset();
            siteMarched = true;
            farRescaled = false;
        } else {
            pending = step.lastRow + 1;
        }
        return;
    }
}

bool aerialDiffers(const AerialKey& a, const AerialKey& b, bool big) {
    if (a.flags != b.flags || a.atmosphere != b.atmosphere) return true;
    const double dh = std::fabs(a.h - b.h);
    const double H = std::max(a.h, b.h);
    const double sunAngle = std::acos(std::clamp(glm::dot(a.sun, b.sun), -1.0, 1.0));
    const double moonOffset = glm::length(glm::dvec3(a.moon) - glm::dvec3(b.moon));
    // In powers of ten: 0.3 is about a factor of 2 and 0.01 about 2.3 percent. The floor keeps a
    // dark Moon from reaching log10(0).
    const double moonRatio = std::fabs(std::log10(std::max(a.moon.w, 1e-30) / std::max(b.moon.w, 1e-30)));
    if (big) return dh > std::max(0.02 * H, 50.0) || sunAngle > 0.005 || moonOffset > 0.01 || moonRatio > 0.3;
    return dh > std::max(0.005 * H, 10.0) || sunAngle > 2e-4 || moonOffset > 2e-4 || moonRatio > 0.01;
}

AerialStep AerialSchedule::plan(const AerialKey& key, float scale, int bands) const {
    AerialStep step;
    if (!frontKey || aerialDiffers(key, *frontKey, true)) {
        step.kind = AerialStep::Kind::whole;
        step.firstRow = 0;
        step.lastRow = rows - 1;
        step.scale = scale;
        step.key = key;
        step.completes = true;
        return step;
    }
    // Unfinished work goes on with the key and scale it began with, so its bands all belong to one
    // view; a newer small change waits until it is done.
    std::optional<Pending> work = pending;
    if (!work && (aerialDiffers(key, *frontKey, false) ||
                  std::fabs(std::log10(scale / std::max(frontScale, 1e-30f))) > 2))
        work = Pending{0, key, scale};
    if (!work) return step;
    step.kind = AerialStep::Kind::band;
    step.firstRow = work->row;
    step.lastRow = std::min(work->row + rowsPerBand(rows, bands < 2 ? 1 : bands), rows) - 1;
    step.scale = work->scale;
    step.key = work->key;
    step.completes = step.lastRow >= rows - 1;
    return step;
}

void AerialSchedule::apply(const AerialStep& step) {
    if (step.kind == AerialStep::Kind::none) return;
    if (step.completes) {
        frontKey = step.key;
        frontScale = step.scale;
        pending.reset();
    } else {
        pending = Pending{step.lastRow + 1, step.key, step.scale};
    }
}

} // namespace atmosphere
