/*
 * Keeps a small record per site in the stored settings: the rank to start at, the rank that is
 * blocked (99 for none) and a count of clean starts. `start` loads the record and clears what the
 * site before left behind, `noteNeed` notes a needed rank, and `save` merges that with the
 * window's rank into a new record. `start` has to come first, as `save` does nothing without a
 * key.
 */
#include "tour/SiteLevelMemory.hpp"

#include "platform/foundation/Defaults.hpp"
#include "render/device/PerfOptions.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace tour {

namespace {

constexpr const char* siteLevelsKey = "lowEndSiteLevels2";

using Levels = std::map<std::string, std::vector<std::int64_t>>;

/// The stored site memory: lists of integers by key; anything of another shape reads as empty.
Levels readSiteLevels() {
    Levels levels;
    const auto stored = settings::store().dictionary(siteLevelsKey);
    if (!stored) return levels;
    for (const auto& [key, value] : *stored) {
        const auto* list = value.ifArray();
        // One odd entry discards the whole memory, and the next write then stores only the current
        // site's record.
        if (!list) return {};
        std::vector<std::int64_t> numbers;
        for (const auto& element : *list) {
            const auto* integer = element.ifInteger();
            const auto* real = element.ifReal();
            if (integer) {
                numbers.push_back(*integer);
            } else if (real && std::isfinite(*real) && std::trunc(*real) == *real && std::abs(*real) < 1e15) {
                numbers.push_back(static_cast<std::int64_t>(*real));
            } else {
                return {};
            }
        }
        levels.emplace(key, std::move(numbers));
    }
    return levels;
}

void writeSiteLevels(const Levels& levels) {
    platform::DefaultsValue::Dictionary dictionary;
    for (const auto& [key, numbers] : levels) {
        platform::DefaultsValue::Array list;
        for (const auto n : numbers) list.emplace_back(n);
        dictionary.emplace(key, std::move(list));
    }
    settings::store().set(siteLevelsKey, std::move(dictionary));
}

} // namespace

// Each mode and option mask has its own record: site "a/b", enhanced, with mask 4 gives
// "a/b/enh/perf4".
std::string SiteLevelMemory::keyFor(const std::string& siteKey, bool enhanced) {
    std::string key = siteKey + (enhanced ? "/enh" : "/real");
    if (const auto mask = render::PerfOptions::mask(); mask != 0) key += "/perf" + std::to_string(mask);
    return key;
}

std::optional<int> SiteLevelMemory::start(const std::string& key, const std::string& siteKey, int startRank,
                                          int meshMax, bool apply) {
    const auto stored = readSiteLevels();
    key_ = key;
    meshMax_ = meshMax;
    need_.reset();
    windowStart_.reset();
    windowRank_.reset();
    startFailed_ = false;
    blocked_ = unblocked;
    cleanStarts_ = 0;

    std::optional<std::vector<std::int64_t>> entry;
    if (const auto found = stored.find(key); found != stored.end()) {
        // Without a record under the full key, one under the bare site key lends its first number,
        // with nothing blocked. This is done only with no options set.
        entry = found->second;
    } else if (const auto bare = stored.find(siteKey); render::PerfOptions::mask() == 0 && bare != stored.end()) {
        entry = std::vector<std::int64_t>{bare->second.empty() ? startRank : bare->second.front(), 99};
    }
    // The key is set by now, so even when nothing is applied a later `save` still writes.
    if (!apply || !entry || entry->size() < 2) return std::nullopt;
    const auto& e = *entry;
    blocked_ = e[1] < 99 ? static_cast<int>(std::max<std::int64_t>(e[1], INT_MIN)) : unblocked;
    cleanStarts_ = e.size() >= 3 ? static_cast<int>(std::clamp<std::int64_t>(e[2], 0, INT_MAX)) : 0;
    // `clamp` needs its bounds in order, so `startRank` must not lie below `-meshMax`.
    return static_cast<int>(std::clamp<std::int64_t>(e[0], -meshMax, startRank));
}

void SiteLevelMemory::noteNeed(int rank, double siteTime) {
    need_ = rank;
    // A need below the starting rank counts against the start if it comes before the window opens
    // or in its first 10 seconds. The mark then stays until the next `start`.
    if ((!windowStart_ || siteTime - *windowStart_ < 10) && rank < startRank_) startFailed_ = true;
    save();
}

void SiteLevelMemory::save() {
    if (!key_ || (!need_ && !windowRank_)) return;
    // `blocked` and `clean` come from the stored entry and may hold any integer: the steps below never
    // step past the ends of `int`.
    int blocked = blocked_;
    // Working on copies means that many saves during one site add at most one clean start.
    int clean = cleanStarts_;
    // Starting at 3 and needing 1 blocks rank 3 and stores {1, 3, 0}.
    if (startFailed_) {
        blocked = std::min(blocked, startRank_);
        clean = 0;
    } else if (windowRank_ && blocked != unblocked) {
        // Three clean starts raise the count to 3; the fourth lifts the block and sets the count
        // back to 0.
        if (clean < 3) {
            ++clean;
        } else {
            blocked = unblocked;
            clean = 0;
        }
    }
    // The check at the top ensures that at least one of the two is set; with both, the lower one
    // counts.
    const int rank = windowRank_ && need_ ? std::min(*windowRank_, *need_) : (windowRank_ ? *windowRank_ : *need_);
    std::int64_t limited = rank;
    // The stored rank stays below the blocked one. The subtraction is done in 64 bits because
    // `blocked` may be the smallest `int`.
    if (blocked != unblocked) limited = std::min<std::int64_t>(rank, std::int64_t{blocked} - 1);
    const std::vector<std::int64_t> entry = {std::max<std::int64_t>(limited, -meshMax_),
                                             blocked == unblocked ? 99 : blocked, clean};
    // Read again so that the records of other sites are written back along with this one.
    auto stored = readSiteLevels();
    if (const auto found = stored.find(*key_); found != stored.end() && found->second == entry) return;
    stored[*key_] = entry;
    writeSiteLevels(stored);
}

} // namespace tour
