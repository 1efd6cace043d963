/*
 * Reads a table of coronal mass ejections from JSON and answers how high and how fast a CME's apex
 * is at a given time. load builds the path, loadFile reads it and turns a decode error into a
 * logged none, and decodeText does the decoding and reports entries that cannot be drawn. Times
 * passed to apex count from the table's epoch, the same origin as the samples in t.
 */
#include "space/CMETable.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "platform/foundation/Iso8601.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>

namespace space {

using platform::json::Value;

CMETable::GCS CMETable::GCS::decode(const Value& v) {
    GCS g;
    g.latDeg = v.required<double>("latDeg");
    g.lonDeg = v.required<double>("lonDeg");
    g.tiltDeg = v.required<double>("tiltDeg");
    g.kappa = v.required<double>("kappa");
    g.alphaDeg = v.required<double>("alphaDeg");
    g.speedKms = v.required<double>("speedKms");
    g.kappaFractions = v.required<std::vector<double>>("kappaFractions");
    g.unitVolume = v.required<std::vector<double>>("unitVolume");
    g.sheathGain = v.required<double>("sheathGain");
    return g;
}

CMETable::CME CMETable::CME::decode(const Value& v) {
    CME c;
    c.id = v.required<std::string>("id");
    c.flare = v.required<std::string>("flare");
    c.flarePeak = v.required<std::string>("flarePeak");
    c.gcs = v.required<GCS>("gcs");
    c.directionEcliptic = v.required<std::vector<double>>("directionEcliptic");
    c.legAxisEcliptic = v.required<std::vector<double>>("legAxisEcliptic");
    c.sourceEcliptic = v.required<std::vector<double>>("sourceEcliptic");
    c.electrons = v.required<double>("electrons");
    c.launchSeconds = v.required<double>("launchSeconds");
    c.t = v.required<std::vector<double>>("t");
    c.apexM = v.required<std::vector<double>>("apexM");
    c.apexSpeed = v.required<std::vector<double>>("apexSpeed");
    // Marks the CME instead of refusing the table, so one bad entry does not cost the others. A
    // mismatched apexM is not caught here; apex returns none for it.
    c.usable = c.apexSpeed.size() >= c.t.size() && c.gcs.unitVolume.size() >= c.gcs.kappaFractions.size();
    return c;
}

std::optional<CMETable::CME::Apex> CMETable::CME::apex(double x) const {
    const std::size_t n = t.size();
    // The negated comparison sends a NaN time the same way as one before the first sample.
    if (n == 0 || !(x >= t[0])) return std::nullopt;
    // A speed table shorter than the times would be read past its end.
    if (n == 1 || apexM.size() != n || apexSpeed.size() < n) return std::nullopt;
    if (x >= t[n - 1]) return Apex{apexM[n - 1], apexSpeed[n - 1]};
    // Halves the bracket until lo and hi are neighbours, which needs ascending times and at least
    // two samples; both ends were settled by the returns above.
    std::size_t lo = 0, hi = n - 1; // t[lo] <= x < t[hi]
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (t[mid] <= x ? lo : hi) = mid;
    }
    // Times 0 and 100 with heights 2e9 and 3e9 give f = 0.25 and a height of 2.25e9 at x = 25. The
    // floor on the divisor covers samples that almost coincide.
    const double f = (x - t[lo]) / std::max(t[hi] - t[lo], 1e-6);
    const double height = apexM[lo] + f * (apexM[hi] - apexM[lo]);
    if (!(height > 0)) return std::nullopt;
    return Apex{height, apexSpeed[lo] + f * (apexSpeed[hi] - apexSpeed[lo])};
}

glm::dvec3 CMETable::CME::direction(const std::vector<double>& v) {
    // The numbers are not normalised here; CMEShellModel::fill takes the unit vector after
    // rotating them.
    return v.size() < 3 ? glm::dvec3(0, 0, 1) : glm::dvec3(v[0], v[1], v[2]);
}

CMETable CMETable::decode(const Value& v) {
    CMETable table;
    table.epochUTC = v.required<std::string>("epochUTC");
    table.sunRadiusM = v.required<double>("sunRadiusM");
    table.kappaEarly = v.required<double>("kappaEarly");
    table.cmes = v.required<std::vector<CME>>("cmes");
    return table;
}

CMETable CMETable::decodeText(std::string_view text) {
    CMETable table = platform::json::decode<CMETable>(text);
    for (const CME& cme : table.cmes)
        if (!cme.usable)
            platform::Log::system(platform::stringf(
                "CME table: %s is not drawn (apexSpeed shorter than t, or unitVolume shorter than "
                "kappaFractions)",
                cme.id.c_str()));
    return table;
}

double CMETable::epoch() const { return platform::iso8601::parse(epochUTC).value_or(kFallbackEpoch); }

std::optional<CMETable> CMETable::loadFile(const std::filesystem::path& file) {
    const auto text = data::readWholeFile(file);
    if (!text) {
        platform::Log::system(platform::stringf("no CME table at %s", file.c_str()));
        return std::nullopt;
    }
    try {
        // A DecodeError is caught below, so a malformed file ends as none and does not reach the
        // caller as an exception.
        return decodeText(*text);
    } catch (const platform::json::DecodeError& error) {
        platform::Log::system(platform::stringf("CME table %s: %s", file.c_str(), error.what()));
        return std::nullopt;
    }
}

std::optional<CMETable> CMETable::load(const std::string& name) {
    return loadFile(data::DataRoot::url() / "cme" / (name + ".json"));
}

} // namespace space
