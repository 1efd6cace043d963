/*
 * Serves the camera while its flight is still being computed. make() checks the duration, finds
 * the start pose on the calling thread and queues the build; the worker gives its result to
 * handOver(), and the next camera() call switches from the start pose to the flight. The flight,
 * failure flag, hold and build time cross threads under lock_; duration_ and start_ are fixed by
 * the constructor and read without it.
 */
#include "data/astronomy/GrandTourPath.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace data {

namespace {

// A site longer than this is a corrupt number rather than a tour anyone watches.
constexpr double pathLongestDuration = 1e6;

std::string pathBodyList(const GrandTourBuild& b) {
    std::string names;
    for (const std::string& name : b.bodies()) names += (names.empty() ? "" : " ") + name;
    return names;
}

} // namespace

GrandTourPath::GrandTourPath(double epochTDB, std::optional<double> duration, const GrandTourBuild::Locate& locate)
    : duration_(duration), start_(GrandTourBuild::startPose(epochTDB, locate)) {}

std::shared_ptr<GrandTourPath> GrandTourPath::make(double epochTDB, std::optional<double> duration, Options options) {
    // The negated range test also catches NaN, which fails both comparisons, along with zero,
    // negatives and infinity.
    if (duration && !(*duration > 0 && *duration <= pathLongestDuration)) {
        platform::Log::system(platform::stringf("grand tour: site duration %g s makes no sense; the flight plays at its own pace",
                                                *duration));
        duration.reset();
    }
    auto path = std::make_shared<GrandTourPath>(epochTDB, duration, options.locate);
    Builder builder = options.builder ? std::move(options.builder) : [locate = options.locate](double epoch) {
        return std::make_shared<const GrandTourBuild>(epoch, locate);
    };
    // The weak pointer lets the path die during the build; the result is then dropped.
    auto work = [weak = std::weak_ptr<GrandTourPath>(path), builder = std::move(builder), epochTDB] {
        const double t0 = platform::mediaTime();
        std::shared_ptr<const GrandTourBuild> b = builder(epochTDB);
        const double t1 = platform::mediaTime();
        if (b && b->valid())
            platform::Log::system(platform::stringf("grand tour path built in %.0f ms (natural %.0f s; %s)",
                                                    (t1 - t0) * 1000, b->naturalDuration(), pathBodyList(*b).c_str()));
        if (const auto self = weak.lock()) self->handOver(std::move(b), t1 - t0);
    };
    if (options.start)
        options.start(std::move(work));
    else
        platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async(std::move(work));
    return path;
}

void GrandTourPath::handOver(std::shared_ptr<const GrandTourBuild> build, double seconds) {
    const bool usable = build && build->valid();
    if (!usable)
        platform::Log::system("grand tour: the bodies' positions gave no flight; the camera holds its start pose");
    std::lock_guard guard(lock_);
    if (usable)
        built_ = std::move(build);
    else
        failed_ = true;
    buildSeconds_ = seconds;
}

SpaceScene::Camera GrandTourPath::camera(double siteTime, double) {
    std::shared_ptr<const GrandTourBuild> b;
    double a = 0;
    {
        std::lock_guard guard(lock_);
        // The first call that finds the flight fixes the hold for good: site time 3 gives 3, while
        // zero, a negative time or one beyond longestHold gives 0.
        if (built_ && !holdUntil_) holdUntil_ = siteTime > 0 && siteTime <= longestHold ? siteTime : 0.0;
        b = built_;
        a = holdUntil_.value_or(0.0);
    }
    if (!b) return start_;
    const double n = b->naturalDuration();
    // Without a duration m equals n, the natural pace. With duration 100, hold 3 and n = 200, m is
    // 97, so site time 51.5 gives x = 48.5 and natural time 100.
    double m = duration_.value_or(a + n) - a;
    double x = siteTime - a;
    // A hold that uses up the duration would make m zero or negative, so the flight is squeezed
    // into one second instead.
    if (m <= 1) {
        x = std::clamp(x, 0.0, 1.0);
        m = 1;
    } else {
        x = std::clamp(x, 0.0, m);
    }
    return b->pose(x * n / m);
}

// The hold is set in camera(), so after a successful build this stays false until a camera has
// been requested.
bool GrandTourPath::isReady() const {
    std::lock_guard guard(lock_);
    return failed_ || (built_ && holdUntil_);
}

std::shared_ptr<const GrandTourBuild> GrandTourPath::built() const {
    std::lock_guard guard(lock_);
    return built_;
}

std::optional<double> GrandTourPath::holdUntil() const {
    std::lock_guard guard(lock_);
    return holdUntil_;
}

double GrandTourPath::buildSeconds() const {
    std::lock_guard guard(lock_);
    return buildSeconds_;
}

} // namespace data
