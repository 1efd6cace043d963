#pragma once

#include "data/astronomy/GrandTourBuild.hpp"
#include "data/astronomy/SpaceScene.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace data {

/// The camera of a grand-tour site. Building the flight takes a while, so the provider answers at once
/// with the start pose, builds the flight in the background and switches to it without a jump: the
/// site time already spent is held back (up to 8 s) and the flight begins from there; the rest of the
/// site's duration is mapped onto the flight's natural time. Any thread may ask for the camera.
class GrandTourPath final : public SpaceCameraProvider, public std::enable_shared_from_this<GrandTourPath> {
public:
    /// Makes the flight for an epoch; runs on a background thread.
    using Builder = std::function<std::shared_ptr<const GrandTourBuild>(double epochTDB)>;
    /// Hands the build work to a background thread (by default a global user-initiated queue).
    using Start = std::function<void(std::function<void()> work)>;

    struct Options {
        Builder builder;
        Start start;
        GrandTourBuild::Locate locate; // for the start pose; default the shared ephemeris
    };

    /// Starts the background build at once. A `duration` that is not a positive, sane number of
    /// seconds is logged and ignored: the flight then plays at its natural speed.
    static std::shared_ptr<GrandTourPath> make(double epochTDB, std::optional<double> duration, Options options = {});

    SpaceScene::Camera camera(double siteTime, double tdb) override;
    bool isReady() const override;

    const SpaceScene::Camera& start() const { return start_; }
    /// The finished flight (nullptr while building, or when the flight could not be built).
    std::shared_ptr<const GrandTourBuild> built() const;
    std::optional<double> holdUntil() const;
    double buildSeconds() const;

    static constexpr double longestHold = 8;

    GrandTourPath(double epochTDB, std::optional<double> duration, const GrandTourBuild::Locate& locate);

private:
    void handOver(std::shared_ptr<const GrandTourBuild> build, double seconds);

    std::optional<double> duration_;
    SpaceScene::Camera start_;
    mutable std::mutex lock_;
    std::shared_ptr<const GrandTourBuild> built_;
    bool failed_ = false;
    std::optional<double> holdUntil_;
    double buildSeconds_ = 0;
};

} // namespace data
