#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/Rows.hpp"
#include "data/decoders/SpaceManifest.hpp"
#include "data/decoders/SpaceSite.hpp"
#include "data/decoders/Tour.hpp"

#include <glm/vec3.hpp>

#include <functional>
#include <array>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data {

class Ephemeris;
class SpaceCameraProvider;
struct SpaceFrameInput;

/// The running model of one space site: a heliocentric scene whose site clock maps onto TDB, seen from
/// a keyed camera. Built once when the site starts and never changed afterwards, so the frame input
/// (main thread) and a label planner on another thread may read it at the same time; the ephemeris and a
/// camera provider guard themselves. Owned through a shared pointer: each frame's space part holds it.
class SpaceScene : public std::enable_shared_from_this<SpaceScene> {
public:
    /// The camera of a space frame: heliocentric metres in the J2000 ecliptic frame, unit forward and up
    /// (perpendicular), the vertical field of view in degrees.
    struct Camera {
        glm::dvec3 position{0.0};
        glm::dvec3 forward{0.0, 1.0, 0.0};
        glm::dvec3 up{0.0, 0.0, 1.0};
        double fovY = 50;
    };

    /// Makes the camera provider of a site whose `cameraPath` is "grandTour", from the scene's epoch and
    /// the site's duration. Empty: such a site plays its keyed camera.
    using ProviderFactory =
        std::function<std::shared_ptr<SpaceCameraProvider>(double epochTDB, std::optional<double> duration)>;

    /// What the scene hands over for one frame; the tour copies it into the frame input.
    struct Frame;

    /// Builds the scene of site `siteId` at the wall-clock instant `now` (Unix seconds). Loads the
    /// ephemeris tables the site needs into `ephemeris`, which must outlive the scene. Never fails:
    /// what makes no sense falls back to a default.
    SpaceScene(std::string siteId, SpaceSite site, SpaceManifest manifest, const std::vector<Tour::POI>& pois,
               double now, Ephemeris& ephemeris, const ProviderFactory& grandTour = {});

    const std::string& siteId() const { return siteId_; }
    const SpaceSite& site() const { return site_; }
    const SpaceManifest& manifest() const { return manifest_; }
    Ephemeris& ephemeris() const { return ephemeris_; }
    double epochTDB() const { return epochTDB_; }
    /// The bodies this site shows, in manifest order.
    const std::vector<SpaceManifest::Body>& bodies() const { return bodies_; }
    /// The camera keys sorted by `t` (equal times keep their file order).
    const std::vector<SpaceSite::CameraKey>& keys() const { return keys_; }
    /// (poi id, body id) of every point of interest that names a body, in POI order.
    const std::vector<std::pair<std::string, std::string>>& anchors() const { return anchors_; }
    /// POI id -> the TDB instant its `at` names.
    const std::map<std::string, double, std::less<>>& anchorTimes() const { return anchorTimes_; }
    /// POI id -> unit sky direction (directions of zero length are left out).
    const std::map<std::string, glm::dvec3, std::less<>>& anchorDirections() const { return anchorDirections_; }
    const std::shared_ptr<SpaceCameraProvider>& cameraProvider() const { return cameraProvider_; }
    const std::optional<Rows>& liveTimeline() const { return liveTimeline_; }
    std::optional<double> liveFrom() const { return liveFrom_; }
    double liveNow0() const { return liveNow0_; }

    /// The site's length: its `duration`, else the last key's time, else 0.
    double duration() const;
    /// Any manifest body with this id (shown or not; the first of a repeated id), or nullptr.
    const SpaceManifest::Body* body(std::string_view id) const;

    /// TDB seconds at a site time: the live tail, the timeline, the time keys or the plain clock,
    /// whichever applies first.
    double tdb(double siteTime) const;
    /// The camera at a site time, with bodies placed at `tdb`; `aspect` (width over height) matters only
    /// to keys that fit bodies into the view.
    Camera camera(double siteTime, double tdb, double aspect) const;
    /// Everything a frame of this scene needs. The scene must be owned by a shared pointer.
    Frame frameInput(double siteTime, double aspect, double exposure, double diagramAlpha,
                     bool sunDrawnElsewhere) const;

    /// Monotone cubic interpolation through [x, y] rows (at least two; only their first two numbers
    /// count), extrapolated linearly beyond the ends.
    static double monotone(const Rows& rows, double x);
    /// The probability that a binomial(a + b - 1, x) variable reaches a; x clamped to [0, 1].
    static double zoomProfile(double x, int a, int b);
    /// The TDB of a wall-clock instant (Unix seconds).
    static double tdbOfDate(double unixSeconds);

private:
    /// The timeline or time keys in force, sorted once so that a frame's time costs no allocation.
    void prepareTimeMap();
    /// Logs once the ids the site names that neither the manifest nor the ephemeris knows.
    void reportUnknownBodies() const;
    /// A sky block no frame holds any more, to be refilled; a new one when all are in use.
    std::shared_ptr<Tour::Sky> reusableSky() const;
    static double monotoneSorted(const Rows& rows, double x);

    std::string siteId_;
    SpaceSite site_;
    SpaceManifest manifest_;
    Ephemeris& ephemeris_;
    double epochTDB_ = 0;
    std::vector<SpaceManifest::Body> bodies_;
    std::vector<SpaceSite::CameraKey> keys_;
    std::vector<std::pair<std::string, std::string>> anchors_;
    std::map<std::string, double, std::less<>> anchorTimes_;
    std::map<std::string, glm::dvec3, std::less<>> anchorDirections_;
    std::shared_ptr<SpaceCameraProvider> cameraProvider_;
    std::optional<Rows> liveTimeline_;
    std::optional<double> liveFrom_;
    double liveNow0_ = 0;
    double timelineBase_ = 0;
    Rows timelineOffsets_;
    Rows timeKeyRows_;
    // Sky blocks of earlier frames, refilled in place once no frame holds them, so that a frame's sky
    // allocates nothing. The only state that changes after the build; guarded by its own lock.
    mutable std::mutex skyLock_;
    mutable std::array<std::shared_ptr<Tour::Sky>, 6> skyPool_;
};

/// A camera source that replaces a site's keyed camera (the grand tour's path).
class SpaceCameraProvider {
public:
    virtual ~SpaceCameraProvider() = default;
    /// The pose at a site time and the matching TDB instant.
    virtual SpaceScene::Camera camera(double siteTime, double tdb) = 0;
    /// Whether the camera is final for the whole site (labels are planned only then).
    virtual bool isReady() const = 0;
};

} // namespace data
