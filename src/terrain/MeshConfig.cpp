/*
 * Decodes the `mesh` block of a planet's JSON into typed records and evaluates a dated series of
 * values at a given time. Decoding nests: the manifest asks for a MeshConfig, whose decode asks
 * for its levels, jets and coma, and absent optional keys stay empty until an accessor or caller
 * supplies a default. The coma's `afRho` rows stay as text here; ActivityCurve::parse is what
 * turns such rows into sorted points. ActivityCurve::at then depends on that order to find the
 * segment around a time.
 */
#include "terrain/MeshConfig.hpp"

#include "platform/foundation/Iso8601.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace terrain {

using platform::json::Value;

namespace {

// Entries past the third are ignored. A short list yields the whole fallback, never a mix: {0.9}
// with fallback {1, 1, 1} gives {1, 1, 1}.
glm::dvec3 firstThree(const std::optional<std::vector<double>>& list, glm::dvec3 fallback) {
    // The record needs three components: a shorter list cannot be completed sensibly.
    if (!list || list->size() < 3) return fallback;
    return {(*list)[0], (*list)[1], (*list)[2]};
}

/// "YYYY-MM-DD" as seconds since 1970 at midnight UTC.
std::optional<double> parseFullDate(std::string_view text) {
    // The length check must come first: it keeps the fixed offsets read here and in `digits`
    // inside the text. "2024-2-3" has eight characters and stops here.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Takes bare digits alone, so a sign or a space inside a field ("+1") refuses the date.
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
    long long y = 0;
    unsigned m = 0, d = 0;
    // The checks above bound the day only from below. Converting to a day number and back exposes
    // a day the month lacks, because a different date returns.
    const long long days = platform::iso8601::daysFromCivil(*year, unsigned(*month), unsigned(*day));
    platform::iso8601::civilFromDays(days, y, m, d);
    if (y != *year || m != unsigned(*month) || d != unsigned(*day)) return std::nullopt; // 2024-02-30
    return double(days) * 86400.0;
}

// The full-date reading is tried only after the date-time parser refuses the text, so a bare date
// counts as midnight UTC.
std::optional<double> parseDate(const std::string& text) {
    if (auto t = platform::iso8601::parse(text)) return t;
    return parseFullDate(text);
}

/// The whole text as a finite number.
std::optional<double> parseValue(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so `end` must reach the end of the text:
    // "12m" is refused. The finite check refuses "inf", "nan" and overflowing numbers such as
    // "1e999".
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

MeshConfig::LOD MeshConfig::LOD::decode(const Value& v) {
    return {v.required<std::string>("file"), v.optional<std::int64_t>("triangles")};
}

// The three vectors must be present, but their lengths are not checked here; code that reads
// components has to check first.
MeshConfig::Jet MeshConfig::Jet::decode(const Value& v) {
    Jet j;
    j.name = v.optional<std::string>("name");
    j.source = v.required<std::vector<double>>("source");
    j.normal = v.required<std::vector<double>>("normal");
    j.axis = v.required<std::vector<double>>("axis");
    j.widthDeg = v.optional<double>("widthDeg");
    j.strength = v.optional<double>("strength");
    return j;
}

MeshConfig::Coma MeshConfig::Coma::decode(const Value& v) {
    Coma c;
    c.afRho = v.optional<std::vector<std::vector<std::string>>>("afRho");
    c.asymmetry = v.optional<double>("asymmetry");
    c.colour = v.optional<std::vector<double>>("colour");
    c.samples = v.optional<std::int64_t>("samples");
    return c;
}

glm::dvec3 MeshConfig::Coma::colourOrDefault() const { return firstThree(colour, {1.06, 1.0, 0.92}); }

MeshConfig MeshConfig::decode(const Value& v) {
    MeshConfig c;
    c.lods = v.required<std::vector<LOD>>("lods");
    c.minTrianglePixels = v.optional<double>("minTrianglePixels");
    c.albedo = v.optional<double>("albedo");
    c.lambertShare = v.optional<double>("lambertShare");
    c.phaseSlope = v.optional<double>("phaseSlope");
    c.oppositionAmp = v.optional<double>("oppositionAmp");
    c.oppositionWidth = v.optional<double>("oppositionWidth");
    c.colour = v.optional<std::vector<double>>("colour");
    c.displayGain = v.optional<double>("displayGain");
    c.shadowMapSize = v.optional<std::int64_t>("shadowMapSize");
    c.shadowMapSizeLowEnd = v.optional<std::int64_t>("shadowMapSizeLowEnd");
    c.detailMetres = v.optional<double>("detailMetres");
    c.detailStrength = v.optional<double>("detailStrength");
    c.jets = v.optional<std::vector<Jet>>("jets");
    c.coma = v.optional<Coma>("coma");
    return c;
}

std::vector<std::size_t> MeshConfig::levelsToLoad(bool lowEnd) const {
    std::vector<std::size_t> out;
    // The results are indices into `lods`, not levels. With three entries a low-end device gets
    // {1, 2}; with a single entry it still gets {0}, so something can be drawn.
    for (std::size_t i = lowEnd && lods.size() >= 2 ? 1 : 0; i < lods.size(); ++i) out.push_back(i);
    return out;
}

glm::dvec3 MeshConfig::colourOrDefault() const { return firstThree(colour, {1, 1, 1}); }

MeshManifestExtras MeshManifestExtras::decode(const Value& v) { return {v.optional<MeshConfig>("mesh")}; }

ActivityCurve ActivityCurve::parse(const std::vector<std::vector<std::string>>& entries) {
    ActivityCurve curve;
    for (const auto& entry : entries) {
        if (entry.size() < 2) continue;
        const auto date = parseDate(entry[0]);
        const auto value = parseValue(entry[1]);
        if (date && value) curve.points_.emplace_back(*date, *value);
    }
    // `at` needs ascending dates. Stability keeps entries of equal date in their listed order:
    // past the curve's start, the first listed applies at that very date and the last listed just
    // after it.
    std::stable_sort(curve.points_.begin(), curve.points_.end(),
                     [](const Point& a, const Point& b) { return a.first < b.first; });
    return curve;
}

double ActivityCurve::at(const std::optional<std::string_view>& epoch) const {
    if (points_.empty()) return 0;
    const auto t = epoch ? platform::iso8601::parse(*epoch) : std::nullopt;
    // The first value is returned as stored, without the logarithm's lower limit below.
    if (!t || *t <= points_.front().first) return points_.front().second;
    for (std::size_t i = 1; i < points_.size(); ++i) {
        const Point& a = points_[i - 1];
        const Point& b = points_[i];
        // Skips segments that end before the time. With the early return above and the sorted
        // dates, the first one kept has a.first < t <= b.first.
        if (*t > b.first) continue;
        // The limit of 1e-6 keeps zero and negative values out of the logarithm. Halfway between
        // values 1 and 100 the result is 10, not 50.5.
        const double la = std::log(std::max(a.second, 1e-6)), lb = std::log(std::max(b.second, 1e-6));
        // The divisor is at least one second, so points closer than that cannot inflate the
        // fraction.
        const double f = (*t - a.first) / std::max(b.first - a.first, 1.0);
        return std::exp(la + (lb - la) * f);
    }
    return points_.back().second;
}

} // namespace terrain
