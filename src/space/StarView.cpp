/*
 * Computes the brightness levels of the Sun's disc and corona and decides when a coronagraph's
 * disc hides the Sun. The photosphere's level, multiplied by the exposure, is the
 * photosphereDisplay that coronagraphOf expects. From it and the ejection's display-gain keys,
 * coronagraphOf derives the corona's gain, the occulter's opacity and radius, and the caption. The
 * functions keep no state between calls, so a frame depends on its arguments alone.
 */
#include "space/StarView.hpp"

#include "data/decoders/ExposureCurve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace space {

namespace {

constexpr double defaultLimbRow[] = {0.3, 1.4, -1.8, 2.3, -1.6, 0.45};

double normalisationOf(const double* a, std::size_t n) {
    double sum = 0;
    // Term k is the disc average of a[k] times mu^k, with mu the cosine of the viewing angle: the
    // integral of 2 mu^(k+1) from 0 to 1 is 2 / (k + 2). The default row gives about 0.849.
    for (std::size_t k = 0; k < n; ++k) sum += 2 * a[k] / double(k + 2);
    return std::max(sum, 0.001);
}

/// The displayed corona at `r` solar radii: the K corona's brightness scaled by 0.8.
double corona(double gain, double display, double r) {
    return gain * display * 0.8e-6 * (0.0532 * std::pow(r, -2.5) + 1.425 * std::pow(r, -7.0) + 2.565 * std::pow(r, -17.0));
}

/// The rounded value with a comma every three digits, whatever the process's locale.
std::string grouped(double x) {
    const long long n = std::llround(std::fabs(x));
    std::string digits = std::to_string(n);
    // Inserting from the right keeps the positions still to come valid: 1234567 becomes 1234,567,
    // then 1,234,567.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(std::size_t(i), ",");
    return (x < 0 && n != 0 ? "-" : "") + digits;
}

std::string words(double v) {
    if (v >= 10) return std::to_string(std::llround(v));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    for (std::size_t at; (at = s.find(".0")) != std::string::npos;) s.erase(at, 2);
    return s;
}

} // namespace

double limbNormalisation(const data::Rows& limbDarkening, std::size_t row) {
    if (row >= limbDarkening.size()) return normalisationOf(defaultLimbRow, std::size(defaultLimbRow));
    const auto& a = limbDarkening[row];
    return normalisationOf(a.data(), a.size());
}

double photosphereLevel(double radiusM, std::optional<double> referenceDistanceM, const data::Rows& limbDarkening) {
    const double alpha = std::asin(std::min(radiusM / referenceDistanceM.value_or(1.495978707e11), 1.0));
    return 0.98 / (alpha * alpha * limbNormalisation(limbDarkening, 1));
}

double occulterRadius(double gain, double photosphereDisplay, double target) {
    // The two constants are corona() at 1 and 8 radii for unit gain and display, so they must
    // change with its formula. Past both tests the target lies between those ends, which the
    // bisection needs.
    if (gain * 3.23456e-6 * photosphereDisplay - target <= 0) return 1.1;
    if (target < gain * 2.3565659910578983e-10 * photosphereDisplay) return 8;
    double low = 1, high = 8;
    for (int i = 0; i < 40; ++i) {
        const double m = (low + high) / 2;
        (corona(gain, photosphereDisplay, m) <= target ? high : low) = m;
    }
    return std::max((low + high) / 2, 1.1);
}

std::string gainWords(double gain) {
    if (gain >= 1e9) return words(gain / 1e9) + " billion";
    if (gain >= 1e6) return words(gain / 1e6) + " million";
    return grouped(gain);
}

std::optional<StarCoronagraph> coronagraphOf(const data::CMESite* cme, const data::StarSite* star, double time,
                                             double photosphereDisplay, double& displayGain) {
    // Set before the early returns, so that a frame without a coronagraph leaves the corona
    // unbrightened.
    displayGain = 1;
    if (!cme || !cme->displayGainKeys) return std::nullopt;
    // The peak over all keys, not the gain at this time, sets the default radius and detail text,
    // so neither follows the gain as it ramps.
    std::optional<double> largest;
    for (const auto& row : *cme->displayGainKeys)
        if (row.size() >= 2) largest = std::max(largest.value_or(row[1]), row[1]);
    if (!largest) return std::nullopt;
    const double G = *largest;
    const data::StarSite::Coronagraph* block = star && star->coronagraph ? &*star->coronagraph : nullptr;
    if (G < 1000 && !block) return std::nullopt;

    const double g = data::exposureCurve(cme->displayGainKeys, time);
    displayGain = g;
    // A fade list of fewer than two numbers takes the default bounds.
    double f0 = 0.5, f1 = 2.5;
    if (block && block->fadeLog10Gain && block->fadeLog10Gain->size() >= 2) {
        f0 = (*block->fadeLog10Gain)[0];
        f1 = (*block->fadeLog10Gain)[1];
    }
    // With the default bounds the fade runs from a gain of about 3.2 to about 316; a gain of 10
    // gives t = 0.25 and an opacity of about 0.16. The floors keep the logarithm finite and the
    // divisor above zero.
    const double t = std::clamp((std::log10(std::max(g, 1e-9)) - f0) / std::max(f1 - f0, 0.001), 0.0, 1.0);

    StarCoronagraph c;
    c.opacity = t * t * (3 - 2 * t);
    c.radiusRsun = block && block->occulterRsun ? *block->occulterRsun : occulterRadius(G, photosphereDisplay, 1.2);
    c.caption = block && block->caption ? *block->caption : "White light, the Sun's disc blocked (coronagraph view)";
    c.detail = block && block->detail ? *block->detail : "Corona and ejection brightened " + gainWords(G) + " times";
    return c;
}

} // namespace space
