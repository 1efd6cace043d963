/*
 * Turns the camera and the clipmap levels of one frame into fill jobs and lookup tables for two
 * toroidal caches, working in integer global cells. In both plans levels claim a slice or slot by
 * least recent use, a complete window that has moved is topped up with the strips it lacks, and a
 * new one is filled in bands of whole rows under a texel budget, coarse levels first. The height
 * plan edits a copy of its slices that the caller commits; the colour plan changes its own slots,
 * so its jobs have to be run or the plan cleared.
 */
#include "terrain/LayerCachePlan.hpp"


#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace terrain {

namespace {

constexpr int levelCentre = 128; // a level grid is 256 x 256 cells around cell 128


// Rounds down, so negative input lands in the same range: -0.25 gives 0.75, where fmod would keep
// the sign.
double frac(double x) { return x - std::floor(x); }

} // namespace

// The pieces are disjoint, so no texel is filled twice. [0,10) x [0,10) minus [3,12) x [2,8) gives
// two strips of 20 cells and a west part of 18, together the 100 - 42 cells left over.
std::vector<CacheRect> CacheRect::minus(const CacheRect& o) const {
    if (!overlaps(o)) return {*this};
    const CacheRect overlap{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    std::vector<CacheRect> pieces;
    const auto add = [&pieces](CacheRect r) {
        if (!r.empty()) pieces.push_back(r);
    };
    add({x0, y0, x1, overlap.y0});
    add({x0, overlap.y1, x1, y1});
    add({x0, overlap.y0, overlap.x0, overlap.y1});
    add({overlap.x1, overlap.y0, x1, overlap.y1});
    return pieces;
}

std::int64_t roundHalfAway(double x) {
    // Beyond the range an integer holds there is no cell to name; the caller's level is unusable then.
    if (!std::isfinite(x) || std::abs(x) > 1e15) return 0;
    // The bound above keeps the cast inside 64 bits; std::round takes -2.5 to -3.
    return static_cast<std::int64_t>(std::round(x));
}

// ----- Height cache -----

int HeightCachePlan::texelBudget(double slicesPerFrame) {
    if (!(slicesPerFrame >= 0.05)) slicesPerFrame = 0.05; // also a value that is not a number
    // The clamp comes before the cast, which would overflow for a huge setting. Half a slice gives
    // 0.5 x 69696 = 34848 texels.
    return static_cast<int>(std::min(slicesPerFrame * sliceTexels, double(std::numeric_limits<int>::max())));
}

// With 128 half cells this is (263 - 256) / 2 = 3, so the kept rectangle is 257 + 6 = 263 cells
// wide and still fits a slice.
int HeightCachePlan::margin(int halfCells) { return std::min(4, (sliceSize - 1 - 2 * halfCells) / 2); }

// A level of 2h cells has 2h + 1 vertices a side, hence the extra one in the half-open upper
// bounds: origin 0 with h = 128 gives [0, 257).
CacheRect HeightCachePlan::neededWindow(const Clipmap::LevelInfo& level) {
    const std::int64_t cx = originCells(level.originLon, level.sDeg), cy = originCells(level.originLat, level.sDeg);
    const int h = level.halfCells;
    return {cx + levelCentre - h, cy + levelCentre - h, cx + levelCentre + h + 1, cy + levelCentre + h + 1};
}

CacheRect HeightCachePlan::wantedRect(const Clipmap::LevelInfo& level) {
    // From 133 half cells up the margin turns negative; the clamp keeps the wanted rectangle from
    // being smaller than the needed one.
    const int m = std::max(margin(level.halfCells), 0);
    CacheRect r = neededWindow(level);
    return {r.x0 - m, r.y0 - m, r.x1 + m, r.y1 + m};
}

void HeightCachePlan::reset() { slices.assign(sliceCount, Slice{}); }

// Returns a slice index for each entry of `levels`, or -1. Levels that already hold a slice are
// stamped with `frame` in a first pass, so that the second cannot evict a slice another level
// still uses this frame.
std::vector<int> HeightCachePlan::assignSlices(std::vector<Slice>& slices, const std::vector<Clipmap::LevelInfo>& levels,
                                              int frame) {
    std::vector<int> sliceOf(levels.size(), -1);
    for (std::size_t i = 0; i < levels.size(); ++i)
        for (std::size_t s = 0; s < slices.size(); ++s)
            if (slices[s].level == levels[i].level) {
                sliceOf[i] = int(s);
                slices[s].lastUsed = frame;
                break;
            }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (sliceOf[i] >= 0) continue;
        int best = -1;
        // Slices stamped this frame are out of the running, and the strict comparison lets the
        // lowest index win a tie: with stamps 7, 5, 5 at frame 7 the second slice is taken.
        for (std::size_t s = 0; s < slices.size(); ++s)
            if (slices[s].lastUsed < frame && (best < 0 || slices[s].lastUsed < slices[std::size_t(best)].lastUsed))
                best = int(s);
        if (best < 0) continue; // every slice is claimed this frame: the level reads its layers
        slices[std::size_t(best)] = Slice{levels[i].level, 0, -1, false, {}, 0, frame};
        sliceOf[i] = best;
    }
    return sliceOf;
}

HeightCachePlan::Frame HeightCachePlan::plan(const std::vector<Clipmap::LevelInfo>& levels, int budget,
                                             int generation, int frame) const {
    Frame out;
    out.slices = slices;
    std::vector<Slice>& next = out.slices;
    const std::vector<int> sliceOf = assignSlices(next, levels, frame);
    std::map<int, int> sliceOfLevel;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (sliceOf[i] >= 0) sliceOfLevel[levels[i].level] = sliceOf[i];

    std::int64_t remaining = budget;
    // What became of the level handled just before: `written` means its table entry exists and can
    // be linked to, `notReady` that it is still being filled, `none` that there is nothing to
    // build on.
    enum { none, written, notReady } state = none;
    // Runs from the last entry to the first, so coarse levels get the budget before fine ones. The
    // test decrements after comparing, which lets the unsigned index stop at 0 without wrapping.
    for (std::size_t n = levels.size(); n-- > 0;) {
        const Clipmap::LevelInfo& level = levels[n];
        const int L = level.level;
        // The negated comparison also rejects a cell size that is not a number. A skipped level
        // leaves a zero table entry.
        if (L > tableSize - 1 || L < 0 || sliceOf[n] < 0 || !(level.sDeg > 0)) {
            state = none;
            continue;
        }
        Slice& slice = next[std::size_t(sliceOf[n])];
        const CacheRect needed = neededWindow(level);
        const CacheRect wanted = wantedRect(level);
        // With another cell size the same cell numbers name other places, and with another
        // generation the contents are stale; either way the rows held are worthless. A newly
        // claimed slice has sDeg 0 and so lands here too.
        if (slice.sDeg != level.sDeg || slice.generation != generation) {
            slice.valid = false;
            slice.filled = 0;
        }
        bool restart = false;
        if (slice.valid && !slice.rect.contains(needed)) {
            // The margin decides how often this happens. With a margin of 3 a slice holding [-3,
            // 260) serves moves of up to three cells; at a move of four the wanted range is [1,
            // 264) and one strip of 4 x 263 cells is filled.
            if (wanted.overlaps(slice.rect)) {
                // Scrolling fills only the strips the move uncovers, outside the budget.
                for (const CacheRect& piece : wanted.minus(slice.rect))
                    out.jobs.push_back({level, sliceOf[n], piece.x0, piece.y0, piece.width(), piece.height()});
                slice.rect = wanted;
            } else {
                // Nothing held can be reused, so the level goes back to the budgeted fill.
                slice.valid = false;
                restart = true;
            }
        }
        if (!slice.valid) {
            // A half-filled rectangle stays where it is while it still covers the needed window,
            // so that rows from earlier frames count. Moving it each frame would start the fill
            // over.
            if (restart || !(slice.rect.contains(needed) && slice.filled > 0)) {
                slice.rect = wanted;
                slice.filled = 0;
            }
            const std::int64_t w = std::max<std::int64_t>(slice.rect.width(), 1), h = slice.rect.height();
            // Whole rows only. With 34848 texels and 263 columns the first frame fills 132 rows
            // and the second the last 131, which leaves 395 texels, one row for the next level.
            const std::int64_t rows = std::min(std::max<std::int64_t>(remaining, 0) / w, h - slice.filled);
            if (rows >= 1) {
                out.jobs.push_back({level, sliceOf[n], slice.rect.x0, slice.rect.y0 + slice.filled, slice.rect.width(), rows});
                slice.filled += int(rows);
                remaining -= rows * w;
                ++out.fillBands;
            }
            slice.valid = slice.filled >= h;
        }
        // Stamped even while the fill is incomplete; otherwise the comparison at the top would
        // discard the rows next frame.
        slice.sDeg = level.sDeg;
        slice.generation = generation;

        // Finer levels still get their fills planned here, but no table entry.
        if (state == notReady) continue;
        if (!slice.valid) {
            state = notReady; // no finer level is published before this one is complete
            continue;
        }
        const std::int64_t cx = originCells(level.originLon, level.sDeg), cy = originCells(level.originLat, level.sDeg);
        gpu::NBCacheLevel& entry = out.table[std::size_t(L)];
        // 528 is even and a multiple of the slice size, so the reduced origin keeps both its
        // parity and its place in the slice: -1 becomes 527, which is odd and falls on texel 263.
        entry.org = {int(positiveMod(cx, orgModulus)), int(positiveMod(cy, orgModulus))};
        entry.slice = std::uint32_t(sliceOf[n]);
        const auto up = sliceOfLevel.find(L + 1);
        // The link to the coarser slice needs that level published just before and an origin even
        // on both axes. `state` speaks of the previous list entry and `up` of level L + 1, so a
        // gap in the list also ends in the unlinked case.
        if (state == written && cx % 2 == 0 && cy % 2 == 0 && up != sliceOfLevel.end()) {
            entry.flags = 3;
            entry.sliceUp = std::uint32_t(up->second);
        } else {
            entry.flags = 1;
        }
        ++out.readyLevels;
        state = written;
    }
    return out;
}

// ----- Colour cache -----

double ColorCacheSettings::megabytes() const { return double(n) * n * levels * (eightBit ? 4 : 8) / double(1 << 20); }

// Starts without slots; `reset` has to run before a level can be held.
ColorCachePlan::ColorCachePlan(ColorCacheSettings s) : settings(s), table(emptyTable()) {}

// The half-octave steps matter because the result is part of the plan's key, and a change there
// discards every level. Latitude 60 gives 0.5, latitude 20 still gives 1.
double ColorCachePlan::longitudeStretch(double latitudeDeg) {
    const double c = std::max(std::cos(latitudeDeg * std::numbers::pi / 180), 0.125);
    return std::exp2(double(roundHalfAway(2 * std::log2(c))) / 2);
}

// kMin above kMax is how an empty range is told.
gpu::NBColorCache ColorCachePlan::emptyTable() const {
    gpu::NBColorCache t;
    t.kMin = 1;
    t.kMax = 0;
    return t;
}

void ColorCachePlan::reset() { slots.assign(std::size_t(settings.levels), Level{}); }

// With the key gone the next valid plan raises the generation. The camera history and the frame
// counter stay.
void ColorCachePlan::clear() {
    slots.clear();
    key.clear();
    table = emptyTable();
}

// Keeps a smoothed speed in degrees per update; the first call just records the position. The wrap
// turns a step from 179.9 to -179.9 into 0.2 degrees. After a jump the old speed decays by 0.85.
void ColorCachePlan::updateVelocity(double lon, double lat) {
    if (prevCam) {
        double dLon = lon - (*prevCam)[0];
        dLon -= 360 * std::floor((dLon + 180) / 360);
        double dLat = lat - (*prevCam)[1];
        if (std::abs(dLon) > 0.5 || std::abs(dLat) > 0.5) dLon = dLat = 0; // a jump is no motion
        velocity = {0.85 * velocity[0] + 0.15 * std::abs(dLon), 0.85 * velocity[1] + 0.15 * std::abs(dLat)};
    }
    prevCam = {lon, lat};
}

ColorCachePlan::Frame ColorCachePlan::plan(const Inputs& in) {
    Frame out;
    ++frame;
    const int N = settings.n;
    // Unusable input publishes nothing but leaves slots and key alone, so the contents can serve
    // again once the input recovers.
    if (!(in.texelDeg > 0) || !std::isfinite(in.texelDeg) || !(in.radius > 0)) {
        table = emptyTable();
        return out;
    }
    const double t0 = in.texelDeg * settings.t0Fraction;
    const double xs = longitudeStretch(in.latitude);
    // Any change here alters texel size or colour, so it outdates all slots. The order counts:
    // LayerColorCache::encode reads the residual factor from index 3.
    const std::vector<double> newKey{double(in.cacheGeneration), t0, xs, in.residualFactor, in.radius};
    if (newKey != key) {
        key = newKey;
        ++generation;
    }
    // std::max hands back its first argument when that is not a number, so a bad altitude reaches
    // the check below.
    const double agl = std::max(in.altitude - in.groundHeight.value_or(in.minHeight), 2.0);
    if (!std::isfinite(agl) || !std::isfinite(in.longitude) || !std::isfinite(in.latitude) || !(t0 > 0) ||
        !std::isfinite(t0)) {
        table = emptyTable();
        return out;
    }
    const double R = in.radius, minH = in.minHeight, maxH = in.maxHeight;
    const double degPerMetre = 180 / (std::numbers::pi * R);
    const double pixelAngle = in.pixelAngle > 0 && std::isfinite(in.pixelAngle) ? in.pixelAngle : 0.001;
    const double h = std::max(in.altitude - minH, 1.0);
    // The finest level whose texel is no larger than 0.7 of a pixel's footprint, or level 0. A
    // ratio of 6.3 has log2 2.65 and gives level 2, with texels of 4 t0.
    const int kMin = std::max(0, int(std::floor(std::log2(std::max(1.0, degPerMetre * pixelAngle * agl * 0.7 / t0)))));
    // Distance to the horizon on the lowest sphere plus the distance from there to the highest
    // ground that can rise behind it.
    const double reach = std::sqrt(std::max(0.0, 2 * (R + minH) * (maxH - minH))) + std::sqrt(2 * (R + minH) * h + h * h);
    const double kFarD =
        std::ceil(std::log2(std::max(1.0, degPerMetre * reach / (t0 * (N / 2.0 - 2 + settings.forward * N)))));
    // The coarsest level whose window spans at most 360 degrees of longitude; a wider one would
    // hold the same meridian twice.
    const double kGlobeD = std::floor(std::log2(xs * 360 / (t0 * N)));
    // The table has 24 levels; a coarser one has nowhere to go.
    const double kMaxD = std::min({kFarD, kGlobeD, double(kMin + settings.levels - 1), 23.0});
    const int kMax = std::isfinite(kMaxD) ? int(kMaxD) : -1;

    gpu::NBColorCache t = emptyTable();
    t.invTexel0 = {float(xs / t0), float(1 / t0)};
    t.halfCover = float(N / 2.0 - 2);
    t.residScale = settings.eightBit ? float(std::max(0.0, in.residualFactor)) : 0.0f;
    t.invN = float(1.0 / N);
    t.lodBias = float(-settings.sharpen);
    t.centerMax = float(settings.forward * N + 33);
    out.t0 = t0;
    out.lonTexel0 = t0 / xs;
    out.kMin = kMin;
    out.kMax = kMax;
    // A single level is not cached: the table stays empty and out.levels stays 0.
    if (kMax < kMin + 1) {
        table = t;
        return out;
    }
    out.levels = kMax - kMin + 1;

    // Slots: levels already held claim theirs, then the coarsest free levels take the least recent.
    std::vector<int> slotOf(std::size_t(kMax + 1), -1);
    for (int k = kMin; k <= kMax; ++k)
        for (std::size_t s = 0; s < slots.size(); ++s)
            if (slots[s].k == k) {
                slots[s].lastUsed = frame;
                slotOf[std::size_t(k)] = int(s);
                break;
            }
    // Coarse levels choose first because the table below breaks off at the first level without a
    // slot.
    for (int k = kMax; k >= kMin; --k) {
        if (slotOf[std::size_t(k)] >= 0) continue;
        int best = -1;
        for (std::size_t s = 0; s < slots.size(); ++s)
            if (slots[s].lastUsed < frame && (best < 0 || slots[s].lastUsed < slots[std::size_t(best)].lastUsed))
                best = int(s);
        if (best < 0) continue;
        slots[std::size_t(best)] = Level{k, -1, false, {}, 0, frame, false};
        slotOf[std::size_t(k)] = best;
    }

    updateVelocity(in.longitude, in.latitude);

    const double heading = in.heading * std::numbers::pi / 180;
    const auto latTexelOf = [&](int k) { return t0 * std::exp2(k); };
    // Filled in by the scrolling pass; levels dropped there are marked fast, and the fill pass
    // skips them before reading this.
    std::vector<CacheRect> wanted(std::size_t(kMax + 1));
    double budget = settings.budget, cost = 0;
    bool stopped = false;
    // Counts a level when it is first dropped, not on each update it stays dropped.
    const auto drop = [&](Level& slot) {
        if (!slot.fast) ++out.dropped;
        slot.valid = false;
        slot.filled = 0;
        slot.fast = true;
        slot.generation = generation;
    };
    for (int k = kMax; k >= kMin; --k) {
        if (slotOf[std::size_t(k)] < 0) continue;
        Level& slot = slots[std::size_t(slotOf[std::size_t(k)])];
        if (slot.generation != generation) {
            slot.valid = false;
            slot.filled = 0;
        }
        if (stopped) {
            drop(slot);
            continue;
        }
        const double latTexel = latTexelOf(k), lonTexel = latTexel / xs;
        // Texels the camera's motion uncovers per update, summed from the coarsest level down. At
        // 10 texels of motion and N = 640 the coarsest costs 6400, then 12800 and 25600 more: the
        // sum 44800 passes 0.6 x 49152 = 29491 and the third level is dropped. The lower limit of
        // 0.35 for a dropped level keeps it from flickering in and out.
        cost += (velocity[0] / lonTexel + velocity[1] / latTexel) * N;
        if (cost > (slot.fast ? 0.35 : 0.6) * settings.budget) {
            drop(slot);
            stopped = true; // every finer level costs more still
            continue;
        }
        // The window is pushed ahead of the camera, by 160 texels with the defaults. Rows grow
        // southward, so heading 0 lowers cy.
        const std::int64_t cx = roundHalfAway(std::sin(heading) * settings.forward * N + in.longitude / lonTexel);
        const std::int64_t cy = roundHalfAway(-in.latitude / latTexel - std::cos(heading) * settings.forward * N);
        const CacheRect want{cx - N / 2, cy - N / 2, cx + N / 2, cy + N / 2};
        wanted[std::size_t(k)] = want;
        if (slot.valid) {
            const std::int64_t ox = (slot.rect.x0 + slot.rect.x1) / 2, oy = (slot.rect.y0 + slot.rect.y1) / 2;
            const std::int64_t moved = std::max(std::abs(ox - cx), std::abs(oy - cy));
            if (moved > 16) {
                const std::vector<CacheRect> pieces =
                    want.overlaps(slot.rect) ? want.minus(slot.rect) : std::vector<CacheRect>{want};
                std::int64_t area = 0;
                for (const CacheRect& p : pieces) area += p.area();
                // Moves up to 16 texels wait. Beyond that a strip too big for the budget can be
                // put off until the move exceeds 32, when it is filled regardless and the budget
                // may go negative.
                if (!(double(area) > budget && moved <= 32)) {
                    for (const CacheRect& p : pieces) out.jobs.push_back({k, slotOf[std::size_t(k)], p});
                    budget -= double(area);
                    slot.rect = want;
                }
            }
        }
        slot.generation = generation;
        slot.fast = false;
    }

    for (int k = kMax; k >= kMin; --k) {
        if (slotOf[std::size_t(k)] < 0 || budget < 1) continue;
        Level& slot = slots[std::size_t(slotOf[std::size_t(k)])];
        if (slot.valid || slot.fast) continue;
        const CacheRect& want = wanted[std::size_t(k)];
        // A started fill goes on in its old place while that overlaps the wanted window; scrolling
        // catches up once it is complete. With 49152 texels and 640 columns that is 76 rows an
        // update, so nine updates.
        if (!(slot.filled > 0 && slot.rect.overlaps(want))) {
            slot.rect = want;
            slot.filled = 0;
        }
        const std::int64_t width = std::max<std::int64_t>(slot.rect.width(), 1);
        const std::int64_t rows = std::min(std::int64_t(budget) / width, slot.rect.height() - slot.filled);
        if (rows >= 1) {
            out.jobs.push_back({k, slotOf[std::size_t(k)],
                                {slot.rect.x0, slot.rect.y0 + slot.filled, slot.rect.x1, slot.rect.y0 + slot.filled + rows}});
            slot.filled += int(rows);
            budget -= double(rows * width);
        }
        slot.valid = slot.filled >= slot.rect.height();
    }

    // Breaking at the first unusable level makes the published range contiguous down from kMax.
    int finest = kMax + 1;
    for (int k = kMax; k >= kMin; --k) {
        if (slotOf[std::size_t(k)] < 0) break;
        const Level& slot = slots[std::size_t(slotOf[std::size_t(k)])];
        if (!slot.valid || slot.fast) break;
        const double latTexel = latTexelOf(k), lonTexel = latTexel / xs;
        const double camX = in.longitude / lonTexel, camY = -in.latitude / latTexel;
        gpu::NBColorLevel& entry = t.levels[std::size_t(k)];
        // Reduced in double precision before the cast, since a float would lose the fraction of a
        // large texel coordinate: 1000000.25 / 640 leaves 0.50039.
        entry.uv = {float(frac(camX / N)), float(frac(camY / N))};
        // Taken from the rectangle held, which may lag behind the wanted one.
        entry.center = {float(double(slot.rect.x0 + slot.rect.x1) / 2 - camX),
                        float(double(slot.rect.y0 + slot.rect.y1) / 2 - camY)};
        entry.slice = std::uint32_t(slotOf[std::size_t(k)]);
        entry.ready = 1;
        finest = k;
        ++out.ready;
    }
    if (finest <= kMax) {
        t.kMin = finest;
        t.kMax = kMax;
    }
    table = t;
    return out;
}

} // namespace terrain
