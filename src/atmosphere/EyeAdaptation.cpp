/*
 * Turns the light in the camera's view into an adapted luminance, an exposure lift and a grid of
 * background luminances, once per frame. `update` refreshes the site, samples it into `lum_`, lets
 * a valid probe overwrite those samples, derives the targets, moves `response_` towards them and
 * then fills `background_`. The order matters, because later steps read the arrays and the `Scene`
 * record that earlier ones wrote. `beginSite` starts a background computation whose result comes
 * back through the locked `ReferenceState`, where a generation number discards outdated results.
 * The star count and the statistics line reuse the frame's view, bodies and background.
 */
#include "atmosphere/EyeAdaptation.hpp"

#include "atmosphere/EyeReference.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Angles.hpp"
#include "platform/foundation/Log.hpp"
#include "render/diagnostics/HitchLog.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>

namespace atmosphere {

namespace {

using platform::degreesPerRadian;

// Both arrays must match the sample grid exactly, since `applyProbe` and `fillBackground` index
// them without checking bounds.
bool validProbe(const std::optional<EyeProbe>& probe) {
    return probe && probe->radiance.size() == std::size_t(EyeGrids::nSamples) &&
           probe->ground.size() == std::size_t(EyeGrids::nSamples);
}

// The angle in degrees between two directions (the first of unit length).
double angleDeg(const glm::dvec3& unit, const glm::dvec3& other) {
    // A zero vector counts as lying along `unit` (0 degrees) instead of dividing by zero. The
    // clamp below keeps a cosine that rounding pushed past 1 from making `acos` return NaN.
    const double length = glm::length(other);
    const double cosine = length > 0 ? glm::dot(unit, other) / length : 1.0;
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * degreesPerRadian;
}

// The Sun's transmission through the world's air down to the camera.
double sunTransmission(const data::PlanetManifest& manifest, double cameraAltitude, double sunUp) {
    // The floor of 1 keeps the divisions by H finite. A world without an atmosphere has rho 0, so
    // the exponent is 0 and the transmission is 1.
    const double H = manifest.atmosphere ? std::max(manifest.atmosphere->scaleHeight, 1.0) : 1.0;
    const double rho = manifest.atmosphere ? manifest.atmosphere->fogDensity : 0.0;
    const double h = std::isfinite(cameraAltitude) ? std::max(cameraAltitude, 0.0) : 0.0;
    // The floor of 0.06 on `sunUp` limits the lengthening of the slanted path, also for a Sun
    // below the horizon. With H = 8000, rho = 1e-5 and h = 0, an overhead Sun gives exp(-0.072) =
    // 0.93 and a Sun at or below 0.06 gives exp(-1.2) = 0.30.
    const double T = std::exp(-0.9 * H * rho * std::exp(-h / H) / std::max(sunUp, 0.06));
    // A NaN from a bad Sun direction or manifest number becomes no sunlight, so it does not spread
    // into the frame.
    return std::isfinite(T) ? T : 0.0;
}

// The result points either to a literal or into `buffer`, so the caller's buffer must outlive its
// use.
const char* lgRefText(const LgRef& ref, char (&buffer)[32]) {
    if (ref.state == LgRef::State::pending) return "pending";
    if (ref.state == LgRef::State::none) return "none";
    std::snprintf(buffer, sizeof buffer, "%.4g", ref.value);
    return buffer;
}

} // namespace

/// The site reference as both threads see it: written by the background computation, read by the
/// update. Held by the object; the background work holds it weakly and stops once the object is gone.
struct EyeAdaptation::ReferenceState {
    // Guards both fields below. They are read and written together so that a result is stored only
    // for the generation that asked for it.
    mutable std::mutex lock;
    LgRef lgRef;
    long generation = 0;
};

/// What the update learns of the scene on its way.
struct EyeAdaptation::Scene {
    double Lmean = 0;
    // Stays at -1 unless a probe is applied; `update` takes a value of at least 0 as the sign that
    // the night rule holds.
    double Lrule = -1;
    int groundCount = 0;
    double groundSum = 0;
    // In view axes (right, up, forward), not east-north-up. Zero length means that no Moon was
    // given.
    glm::dvec3 moon{0.0};
    // The Moon's light as a luminance averaged over the view; it stays 0 while the Moon is outside
    // the view.
    double moonL = 0;
    double moonLux = 0;
    double tanH = 1;
    double aspect = 16.0 / 9.0;
    double fov = 50;
    double sunVisible = 0;
    double cameraAltitude = 0;
    // A natural logarithm; the statistics take its exponential to print cd/m².
    double targetLog = 0;
    LiftTarget lift;
};

// The sample and cell arrays get their final sizes here, and later code indexes them without
// resizing. The body lists reserve 32 entries so that ordinary frames do not allocate.
EyeAdaptation::EyeAdaptation()
    : lum_(EyeGrids::nSamples, 0.0), veil_(EyeGrids::nCells, 0.0), background_(EyeGrids::nCells, float(minimumLuminance)),
      reference_(std::make_shared<ReferenceState>()) {
    bodiesENU_.reserve(32);
    resolvedBodies_.reserve(32);
    smallBodies_.reserve(32);
}

EyeAdaptation::EyeAdaptation(const EyeSettings& settings) : EyeAdaptation() { settings_ = settings.usable(); }

EyeAdaptation::~EyeAdaptation() = default;

// The function-local static makes one queue for all instances, so their site references are
// computed one after another.
platform::DispatchQueue EyeAdaptation::referenceQueue() {
    static const platform::DispatchQueue queue("EyeAdaptation.LgRef", platform::QualityOfService::utility);
    return queue;
}

// Changes nothing by itself: the flag is acted on at the next `update`, which may put the snap off
// further.
void EyeAdaptation::reset() { response_.needsInit = true; }

void EyeAdaptation::setStarSource(EyeStarSource source) {
    starSource_ = std::move(source);
    // Dropping the loaded stars makes the next count read from the new source.
    stars_.reset();
}

// Returns a copy taken under the lock, because the background queue may replace the value at any
// time.
LgRef EyeAdaptation::lgRef() const {
    std::lock_guard guard(reference_->lock);
    return reference_->lgRef;
}

void EyeAdaptation::refreshSite(const data::Tour::Sky* sky, const data::PlanetManifest& manifest) {
    // Compared in place, without copies: this runs every frame.
    const int count = sky && sky->bodies ? int(sky->bodies->size()) : 0;
    // The first body's first coordinate stands for the bodies' positions in the comparison; an
    // empty position counts as 0.
    const double x0 = count > 0 && !sky->bodies->front().positionM.empty() ? sky->bodies->front().positionM[0] : 0.0;
    const bool sameEpoch = sky ? cacheEpoch_ && *cacheEpoch_ == sky->epoch : !cacheEpoch_;
    // The site is set again when the world, the epoch, the number of bodies or that coordinate
    // changes. The cached count starts at -1, which no real count equals, so the first call always
    // sets the site.
    if (cacheBody_ == manifest.id && sameEpoch && cacheBodyCount_ == count && cacheX0_ == x0) return;
    cacheBody_ = manifest.id;
    cacheEpoch_ = sky ? std::optional(sky->epoch) : std::nullopt;
    cacheBodyCount_ = count;
    cacheX0_ = x0;
    site_.set(sky, manifest);
}

void EyeAdaptation::sampleScene(const EyeView& view, Scene& scene) {
    // A disc narrower than about three samples would be seen by a few of them or by none, as it
    // happens to fall on the grid: its light jumps between nothing and several times what it sends.
    const double spacing = 2 * scene.tanH / EyeGrids::sampleRows;
    resolvedBodies_.clear();
    smallBodies_.clear();
    for (const BodyENU& b : bodiesENU_) {
        const double distance = glm::length(b.p);
        // The limit applies to the angular radius, so 1.5 spacings make a disc three samples wide.
        // With a 50 degree field, tanH is 0.466, the spacing 0.052 and the limit 0.078 rad, about
        // 4.5 degrees. A body the camera is inside of counts as resolved.
        const bool small = distance > b.r && std::asin(std::min(b.r / distance, 1.0)) < 1.5 * spacing;
        (small ? smallBodies_ : resolvedBodies_).push_back(b);
    }
    for (int i = 0; i < EyeGrids::nSamples; ++i) {
        const glm::dvec3 d = view.right * grids_.sx[std::size_t(i)] + view.up * grids_.sy[std::size_t(i)] +
                             view.forward * grids_.sz[std::size_t(i)];
        const SceneSample sample = sceneSample(view, site_, resolvedBodies_, d);
        lum_[std::size_t(i)] = sample.luminance;
        // Ground samples are also summed apart, because the lift needs the mean luminance of the
        // ground alone. These sums come from the site model and are kept even when a probe later
        // replaces `lum_`.
        if (sample.ground) {
            ++scene.groundCount;
            scene.groundSum += sample.luminance;
        }
    }
    // Must follow the loop, which overwrites `lum_`, and precede the mean, so that the small
    // bodies' light is counted in it.
    addSmallBodies(view, scene);
    double total = 0;
    for (const double L : lum_) total += L;
    scene.Lmean = total / EyeGrids::nSamples;
}

void EyeAdaptation::addSmallBodies(const EyeView& view, const Scene& scene) {
    // Each small body's light goes to the four samples around its centre, bilinearly, so that it moves
    // smoothly over the grid and adds up to what the body sends, wherever its disc lies on the grid.
    for (const BodyENU& b : smallBodies_) {
        const glm::dvec3 c(glm::dot(view.right, b.p), glm::dot(view.up, b.p), glm::dot(view.forward, b.p));
        // Behind the camera the projection below would mirror the body into view, and at zero
        // depth it would divide by zero. The negated test also rejects NaN.
        if (!(c.z > 0)) continue;
        // Sample centres lie at whole numbers, hence the -0.5. A body straight ahead lands at
        // column 1 * 32 / 2 - 0.5 = 15.5 and row 8.5, midway between the four central samples.
        const double column = (c.x / c.z / (scene.tanH * scene.aspect) + 1) * EyeGrids::sampleColumns / 2 - 0.5;
        const double row = (1 - c.y / c.z / scene.tanH) * EyeGrids::sampleRows / 2 - 0.5;
        if (!(column >= -0.5 && column <= EyeGrids::sampleColumns - 0.5 && row >= -0.5 &&
              row <= EyeGrids::sampleRows - 0.5))
            continue;
        // A centre within the outer half sample of the view is moved onto the border samples, so
        // its light is not partly lost outside the grid.
        const double x = std::clamp(column, 0.0, EyeGrids::sampleColumns - 1.0);
        const double y = std::clamp(row, 0.0, EyeGrids::sampleRows - 1.0);
        // The caps keep x0 + 1 and y0 + 1 inside the grid. At x = 31, x0 is 30 and fx is 1, so the
        // last column takes all the light.
        const int x0 = std::min(int(x), EyeGrids::sampleColumns - 2), y0 = std::min(int(y), EyeGrids::sampleRows - 2);
        const double fx = x - x0, fy = y - y0, light = site_.unit * bodyLight(b);
        for (const auto& [dx, dy, w] : {std::tuple{0, 0, (1 - fx) * (1 - fy)}, std::tuple{1, 0, fx * (1 - fy)},
                                        std::tuple{0, 1, (1 - fx) * fy}, std::tuple{1, 1, fx * fy}}) {
            const auto s = std::size_t((y0 + dy) * EyeGrids::sampleColumns + x0 + dx);
            // Dividing by the sample's solid angle turns light into luminance. The four weights
            // add up to 1, so luminance times solid angle summed over the samples gives back the
            // body's light; at column 15.5, row 8.5 each weight is 0.25.
            if (w > 0 && grids_.dOmega[s] > 0) lum_[s] += w * light / grids_.dOmega[s];
        }
    }
}

// Replaces the site model's samples with the probe's measured ones and takes both means from them.
// It must run after `sampleScene`, which would otherwise overwrite its results.
void EyeAdaptation::applyProbe(const EyeProbe& probe, const EyeView& view, Scene& scene) {
    const double p = std::clamp(NightRuleTerms::of(probe.rule).meanPower, 0.1, 1.0);
    double probeTotal = 0, S = 0;
    int n = 0;
    for (std::size_t i = 0; i < lum_.size(); ++i) {
        double L = site_.unit * double(probe.radiance[i]);
        // One negative or non-finite radiance would spoil the sums and the veil, so it counts as
        // black.
        if (!(std::isfinite(L) && L > 0)) L = 0;
        lum_[i] = L;
        probeTotal += L;
        // Above the atmosphere only directions that end on the ground count towards the night
        // rule, so black space does not pull its mean down. Inside it every direction counts.
        if (probe.insideAtmosphere || probe.ground[i] > 0.5) {
            ++n;
            S += p == 1 ? L : std::pow(L, p);
        }
    }
    // Turns the sum of powers into a power mean, times n because the mean is divided by n again
    // below. For luminances 1 and 9 with p = 0.5: (4 / 2)² = 4, against an arithmetic mean of 5,
    // so a few bright samples weigh less.
    if (p != 1 && n > 0) S = std::pow(S / n, 1 / p) * n;
    if (probe.moonLux > 0) {
        scene.moonLux = probe.moonLux;
        const glm::dvec3 m(glm::dot(view.right, probe.moonENU), glm::dot(view.up, probe.moonENU),
                           glm::dot(view.forward, probe.moonENU));
        scene.moon = m;
        const double tanH = scene.tanH, aspect = scene.aspect;
        if (m.z > 0 && std::abs(m.x / m.z) < aspect * tanH && std::abs(m.y / m.z) < tanH) {
            // The Moon's light spread over the view's solid angle.
            const double omega =
                4 * std::atan(aspect * tanH * tanH / std::sqrt((aspect * aspect + 1) * tanH * tanH + 1));
            // Lux divided by steradians is cd/m². With tanH 0.466 and a 16:9 view, omega is about
            // 1.09, so 0.25 lux adds about 0.23 cd/m². The floor avoids dividing by a vanishing
            // angle.
            scene.moonL = probe.moonLux / std::max(omega, 1e-6);
        }
    }
    // The Moon's light is added to the means and not to `lum_`; `fillBackground` adds its glare
    // separately, by angle.
    scene.Lmean = probeTotal / EyeGrids::nSamples + scene.moonL;
    // With no direction counted, the night rule falls back on the mean of the whole view.
    scene.Lrule = n > 0 ? scene.moonL + S / n : scene.Lmean;
    // Kept beyond this frame, because `countStars` needs the extinction and does not receive the
    // probe.
    earthTauV_ = probe.extinctionV;
}

// Computes the luminance behind each of the 16 x 9 cells: glare veil plus sky light plus, with a
// probe, the Moon's glare. `La` is the adapted luminance, so this must run after the response has
// been advanced.
void EyeAdaptation::fillBackground(const EyeView& view, const EyeProbe* probe, const Scene& scene, double La) {
    grids_.veil(lum_, veil_);
    // Normalising a zero vector would give NaN. The forward direction used instead has no effect,
    // since the Moon's term is skipped without moonlight.
    const glm::dvec3 moon = glm::length(scene.moon) > 0 ? glm::normalize(scene.moon) : glm::dvec3(0.0, 0.0, 1.0);
    for (int c = 0; c < EyeGrids::nCells; ++c) {
        const double glare = 10 * veil_[std::size_t(c)];
        double bg = 0;
        if (probe) {
            const int r = c / EyeGrids::cellColumns, k = c % EyeGrids::cellColumns;
            double skySum = 0;
            int skyCount = 0;
            // A cell covers two by two samples, and a sample row holds 32. Cell 71 is row 4,
            // column 7, and averages samples 270, 271, 302 and 303.
            for (int s : {64 * r + 2 * k, 64 * r + 2 * k + 1, 64 * r + 32 + 2 * k, 64 * r + 32 + 2 * k + 1}) {
                // Averaging only sky samples keeps bright or dark ground from altering the sky
                // background near the horizon.
                if (!(probe->ground[std::size_t(s)] < 0.5)) continue;
                skySum += lum_[std::size_t(s)];
                ++skyCount;
            }
            // The adapted luminance is the lower limit of the sky term, and stands in for it where
            // the cell shows only ground.
            bg = glare + (skyCount > 0 ? std::max(skySum / skyCount, La) : La);
            if (scene.moonLux > 0) {
                const glm::dvec3 cell(grids_.cellDirs[3 * std::size_t(c)], grids_.cellDirs[3 * std::size_t(c) + 1],
                                      grids_.cellDirs[3 * std::size_t(c) + 2]);
                // Glare falls with the square of the angle in degrees, so the floor of half a
                // degree bounds it at 40 times the Moon's lux in the cell that holds it.
                const double theta = std::max(angleDeg(moon, cell), 0.5);
                bg += 10 * scene.moonLux / (theta * theta);
            }
        } else {
            bg = site_.unit * view.skyL + La + glare;
        }
        // Written so that NaN, infinity and values that are too low all end at the minimum, which
        // keeps later logarithms and thresholds finite.
        background_[std::size_t(c)] = bg > minimumLuminance && std::isfinite(bg) ? float(bg) : float(minimumLuminance);
    }
}

EyeFrame EyeAdaptation::update(const render::FrameInput& input, const data::PlanetManifest& manifest,
                               double cameraAltitude, double aspect, double sunVisible,
                               const std::optional<EyeProbe>& probe, bool probeToCome) {
    const EyeSettings& s = settings();
    // Returns before any state is touched, so a pending snap is still pending when the model is
    // next on.
    if (!s.eyeModel) return EyeFrame::disabled();
    const double now = platform::mediaTime();
    const double dt = eyeTimeStep(now, lastTime_);
    refreshSite(input.sky.get(), manifest);

    Scene scene;
    scene.fov = std::isfinite(input.camera.fovYDeg) ? std::clamp(input.camera.fovYDeg, 1.0, 170.0) : 50.0;
    scene.tanH = viewTanH(input.camera.fovYDeg);
    scene.aspect = viewAspect(aspect);
    // The grids must fit the view before `sampleScene` reads their directions and solid angles,
    // and `refreshSite` must have run before the view is built from `site_`.
    grids_.fit(scene.tanH, scene.aspect);
    const EyeView view(input.camera, input.sunDirection, site_, bodiesENU_);
    sampleScene(view, scene);
    const bool probed = validProbe(probe);
    if (probed) applyProbe(*probe, view, scene);

    EyeFrame frame;
    frame.enabled = true;
    frame.cdm2PerUnit = site_.unit;
    scene.cameraAltitude = cameraAltitude;
    scene.sunVisible = std::isfinite(sunVisible) ? std::clamp(sunVisible, 0.0, 1.0) : 0.0;
    // The Sun's illuminance falls with the square of the distance: clear and fully visible it is
    // 128000 lux at 1 AU and 32000 at 2 AU.
    frame.sunIlluminance = scene.sunVisible * sunTransmission(manifest, cameraAltitude, view.sunENU.z) * 128000 /
                           (site_.dAU * site_.dAU);
    scene.targetLog = adaptationTarget(scene.Lmean, s.globalWeight);

    const NightRuleTerms rule = NightRuleTerms::of(probed ? probe->rule : std::nullopt);
    const bool canLift = liftable(manifest, s);
    LiftScene lift;
    lift.Lrule = scene.Lrule;
    lift.unit = site_.unit;
    // Without a valid probe the peak light is 0 and `Lrule` is still -1, so the lift is worked out
    // from the ground samples and the site reference passed below.
    lift.peakLight = probed ? probe->peakLight : 0.0;
    lift.sunVisible = scene.sunVisible;
    lift.liftable = canLift;
    lift.groundCount = scene.groundCount;
    lift.Lg = scene.groundCount > 0 ? scene.groundSum / scene.groundCount : 0.0;
    lift.lgRef = lgRef();
    scene.lift = liftTarget(lift, rule);
    const bool nightRule = scene.Lrule >= 0;
    // Noted before `follow` runs, because the decision to defer below depends on whether this
    // frame was due to snap.
    const bool snapping = response_.needsInit;
    response_.follow(scene.targetLog, scene.lift, nightRule, dt, rule, s);
    // An Earth frame without its probe knows neither the sky's light nor the night rule: snapping to its
    // targets would leave a night scene black for the seconds the lift takes to climb, so the first
    // probed frame snaps instead. A probe comes back three frames after it is drawn, and is drawn only
    // once the Earth's tables are computed, seconds after the site began on a busy machine: the frames
    // before that wait without counting. One that never comes (the probe switched off) keeps the snap it
    // has after a few frames. Likewise a snap on a ground whose site reference is still being worked out
    // (the first site, or the view the launch cover reveals) would keep the lift that holds meanwhile:
    // it waits for the reference, which always comes.
    constexpr int probeFrames = 8;
    const bool awaitsProbe = manifest.earth && !probed && (probeToCome || deferredSnaps_ < probeFrames);
    const bool defer = snapping && (awaitsProbe || scene.lift.held);
    // Frames are counted only while no probe is promised. With the probe switched off, the count
    // goes from 0 to 8 over eight deferred updates and the ninth keeps its snap, unless the lift
    // is still held.
    if (snapping) deferredSnaps_ = !defer ? 0 : probeToCome ? deferredSnaps_ : deferredSnaps_ + 1;
    // Arms the snap again for the next update; this frame still shows what `follow` has just
    // computed.
    if (defer) response_.needsInit = true;

    frame.adaptation = response_.adaptation();
    frame.exposureLift = response_.exposureLift(canLift, nightRule, rule.maxLift);
    fillBackground(view, probed ? &*probe : nullptr, scene, frame.adaptation);
    frame.background = background_;
    if (s.stats) reportStatistics(now, input, manifest, view, scene, frame);
    return frame;
}

void EyeAdaptation::beginSite(const data::Tour::Site& site, const data::PlanetManifest& manifest,
                              const glm::dvec3& sunDirection) {
    const EyeSettings& s = settings();
    const bool pending = s.eyeModel && liftable(manifest, s);
    long generation = 0;
    {
        std::lock_guard guard(reference_->lock);
        // Raised even when no reference is needed, so that a computation still running for the
        // site before cannot overwrite the state set here.
        generation = ++reference_->generation;
        reference_->lgRef = pending ? LgRef{LgRef::State::pending, 0} : LgRef{LgRef::State::none, 0};
    }
    // An Earth site snaps to its own light at its first probed frame (see `update`). Elsewhere the
    // adaptation and the lift carry over from the site before and move on from there, as an eye does.
    if (manifest.earth) {
        response_.needsInit = true;
        deferredSnaps_ = 0;
    }
    if (!pending) return;
    // The aspect of the last fitted view is used, since no frame of the new site has been drawn
    // yet.
    const double aspect = grids_.kernelAspect > 0 ? grids_.kernelAspect : 16.0 / 9.0;
    // The work owns copies of the site and manifest and holds the state weakly, so neither the
    // caller's objects nor this one need to outlive it.
    referenceQueue().async([weak = std::weak_ptr<ReferenceState>(reference_), site, manifest, sunDirection, aspect,
                            generation, stats = s.stats] {
        const double t0 = platform::mediaTime();
        const SiteReference result =
            render::HitchLog::time([&] { return "eye siteReference " + site.id; }, 0,
                                   [&] { return siteReference(site, manifest, sunDirection, aspect); });
        const std::shared_ptr<ReferenceState> state = weak.lock();
        if (!state) return;
        {
            std::lock_guard guard(state->lock);
            // A later site start owns the state now: this result is stale.
            if (generation == state->generation)
                state->lgRef = result.value ? LgRef{LgRef::State::known, *result.value} : LgRef{LgRef::State::none, 0};
        }
        if (!stats) return;
        char buffer[32];
        const LgRef shown = result.value ? LgRef{LgRef::State::known, *result.value} : LgRef{};
        platform::Log::system(platform::stringf("EYE LgRef %s %s = %s cd/m^2 (%d of %d frames, %.1f ms)",
                                                manifest.id.c_str(), site.id.c_str(), lgRefText(shown, buffer),
                                                result.kept, result.total, (platform::mediaTime() - t0) * 1000));
    });
}

platform::MemoryLedger::Use EyeAdaptation::memoryUse() const {
    // Capacity is counted instead of size, so reserved but unused room is included.
    const auto bytes = [](const auto& v) { return std::uint64_t(v.capacity() * sizeof(v[0])); };
    std::uint64_t cpu = bytes(lum_) + bytes(veil_) + bytes(background_) + bytes(bodiesENU_) + bytes(resolvedBodies_) +
                        bytes(smallBodies_) + bytes(grids_.sx) + bytes(grids_.sy) + bytes(grids_.sz) +
                        bytes(grids_.dOmega) + bytes(grids_.kernel) + bytes(grids_.cellDirs) + bytes(grids_.sampleDirsT);
    if (stars_) cpu += bytes(*stars_);
    return {0, cpu, stars_ ? stars_->size() : 0, "fixed: its sample grids and the star catalogue's stars"};
}

std::span<const EyeStar> EyeAdaptation::loadStars() {
    // Without a source an empty list is stored, so the lookup is not repeated. The returned span
    // points into `stars_` and is valid until `setStarSource` is called.
    if (!stars_) stars_ = starSource_ ? starSource_() : std::vector<EyeStar>{};
    return *stars_;
}

int EyeAdaptation::countStars(const render::FrameInput& input, const data::PlanetManifest& manifest,
                              const EyeView& view, double tanH, double aspect, double eSun, double cameraAltitude) {
    const auto& rows = input.sky ? input.sky->icrfToBody : std::nullopt;
    // The rotation to the body's frame must be a full 3 x 3 matrix, as the rows are indexed
    // without checks below.
    if (!rows || rows->size() != 3 || std::any_of(rows->begin(), rows->end(), [](const auto& r) { return r.size() != 3; }))
        return -1;
    if (manifest.clouds) {
        // A top altitude of 10000 puts the limit at 12000; without one it is 72000. At or below it
        // the answer is 0, before the catalogue is loaded.
        const double deck = manifest.clouds->topAltitude ? *manifest.clouds->topAltitude + 2000 : 72000;
        if (cameraAltitude <= deck) return 0;
    }
    const std::span<const EyeStar> stars = loadStars();
    if (stars.empty()) return -1;
    StarField field;
    for (int i = 0; i < 3; ++i) field.icrfToBody[i] = {(*rows)[i][0], (*rows)[i][1], (*rows)[i][2]};
    const data::CameraMath::ENU enu = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg);
    field.east = enu.east;
    field.north = enu.north;
    field.up = enu.up;
    field.view = &view;
    field.bodies = bodiesENU_;
    // Reads the cells that `fillBackground` wrote last, so a count taken before it would use the
    // previous frame's background.
    field.background = background_;
    field.tanH = tanH;
    field.aspect = aspect;
    field.eSun = eSun;
    if (manifest.earth) {
        // The optical depth of the last probe applied, or 0 if there has been none.
        field.tau = earthTauV_;
    } else if (manifest.atmosphere) {
        const double H = std::max(manifest.atmosphere->scaleHeight, 1.0);
        // The same exponent as in `sunTransmission`, for a vertical path. With H = 8000, fog
        // density 1e-5 and the camera at 8000, it is 0.072 / e = 0.026.
        field.tau = 0.9 * H * manifest.atmosphere->fogDensity * std::exp(-std::max(cameraAltitude, 0.0) / H);
    }
    return countVisibleStars(stars, field);
}

void EyeAdaptation::reportStatistics(double now, const render::FrameInput& input,
                                     const data::PlanetManifest& manifest, const EyeView& view, const Scene& scene,
                                     const EyeFrame& frame) {
    Statistics& st = statistics_;
    // Taken before the star count below, so the reported time covers the update without the count
    // or the logging.
    const double cost = platform::mediaTime() - now;
    st.cost += cost;
    st.costMax = std::max(st.costMax, cost);
    ++st.frames;
    if (st.windowStart == 0) st.windowStart = now;
    // Costs gather on every frame, but the star count and the log line run about once a second.
    if (now - st.windowStart < 1) return;
    // Cells 71 and 72 are columns 7 and 8 of row 4, the pair that meets at the centre of the view.
    const double Bc = (double(background_[71]) + double(background_[72])) / 2;
    double sunGlare = 0;
    if (frame.sunIlluminance > 0) {
        const double theta = std::max(angleDeg(view.forward, view.sunENU), 0.5);
        // The glare along the view's axis, used for the second limiting magnitude in the line. The
        // half-degree floor bounds it when looking straight at the Sun.
        sunGlare = 10 * frame.sunIlluminance / (theta * theta);
    }
    const int stars =
        countStars(input, manifest, view, scene.tanH, scene.aspect, frame.sunIlluminance, scene.cameraAltitude);
    char buffer[32];
    platform::Log::out(platform::stringf(
        "EYE t=%.1f Lmean=%.4g La*=%.4g La=%.4g Bc=%.4g mlimC=%.2f lift=%.3f stars=%d sunVis=%.3f body=%s "
        "liftT=%.3f Lg=%.4g LgRef=%s ground=%.2f mlimCSun=%.2f fov=%.1f cost=%.3fms max=%.3fms",
        input.time, scene.Lmean, std::exp(scene.targetLog), frame.adaptation, Bc, limitingMagnitude(Bc),
        frame.exposureLift, stars, scene.sunVisible, manifest.id.c_str(), scene.lift.liftT,
        scene.groundCount > 0 ? scene.groundSum / scene.groundCount : 0.0, lgRefText(lgRef(), buffer),
        double(scene.groundCount) / EyeGrids::nSamples, limitingMagnitude(Bc + sunGlare), scene.fov,
        st.cost / std::max(st.frames, 1) * 1000, st.costMax * 1000));
    // Starts a new window at this frame with the cost sums and the frame count cleared.
    st = Statistics{now, 0, 0, 0};
}

// Five magnitudes are a factor of 100 in light: a threshold of 2.54e-6 lux gives 0 and one of
// 2.54e-8 lux gives 5.
double EyeAdaptation::limitingMagnitude(double background) {
    // The threshold against the 2.54e-6 lux of a magnitude 0 star.
    return -2.5 * std::log10(starThresholdLux(background) / 2.54e-6);
}

} // namespace atmosphere
