#pragma once

#include "data/astronomy/SpaceScene.hpp"

#include <glm/vec3.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data {

/// The grand tour's flight: from 7 AU beyond Pluto past every planet and the Moon, outside in, to rest
/// near the Sun. Computed once from the bodies' positions (a cubic Hermite spline through one point per
/// body at its closest approach, a speed law from the nearness of the bodies, smoothed, ramped in and
/// braked), then read only: the camera pose at a *natural time*, seconds of the flight at its own
/// speeds. Heliocentric ecliptic metres throughout. Immutable after construction, so any thread may
/// read it once it is published.
class GrandTourBuild {
public:
    /// Where a body is at a TDB instant (nullopt: unknown). The default asks `Ephemeris::shared()`.
    using Locate = std::function<std::optional<glm::dvec3>(std::string_view body, double tdb)>;

    /// One body (or the Sun) as the speed law sees it.
    struct Flat {
        glm::dvec3 p{0.0};
        double halfR = 0;
        double cat = 0;
    };

    static constexpr double kRamp = 4.382026634673881; // ln 80
    static constexpr double startDistance = 1.0471850949e12; // 7 AU
    static constexpr double saturnApproach = 307201679.7507492;
    static constexpr double sunTanHalfAngle = 0.25861758435589033; // tan 14.5°
    static constexpr double holdSeconds = 30;
    static constexpr double maxNatural = 3600;
    static const std::vector<std::string>& visitingOrder();
    /// Body radius in metres (the Sun included); 0 for a name the flight does not visit.
    static double radius(std::string_view body);

    /// Builds the whole flight for `epochTDB` on the calling thread.
    explicit GrandTourBuild(double epochTDB, Locate locate = {});

    /// The pose at the start of the flight, cheap enough for the main thread.
    static SpaceScene::Camera startPose(double epochTDB, const Locate& locate = {});

    SpaceScene::Camera pose(double natural) const;
    glm::dvec3 position(double natural) const;
    glm::dvec3 forward(double natural) const;
    /// The spline at parameter u (integers are the control points) and its derivative in u.
    glm::dvec3 X(double u) const;
    glm::dvec3 dX(double u) const;
    /// The natural speed in metres per second at spline parameter u.
    double speed(double u) const;

    /// False when a body's position or the flight came out non-finite: the flight must not be flown.
    bool valid() const { return valid_; }
    double epochTDB() const { return epochTDB_; }
    double naturalDuration() const { return naturalDuration_; }
    const std::vector<std::string>& bodies() const { return bodies_; }
    const std::vector<glm::dvec3>& controlPoints() const { return C_; }
    const std::vector<glm::dvec3>& tangents() const { return T_; }
    const std::vector<double>& scales() const { return scale_; }
    const std::map<std::string, glm::dvec3, std::less<>>& positions() const { return P_; }
    const std::map<std::string, double, std::less<>>& approaches() const { return ca_; }
    const std::vector<double>& times() const { return times_; }
    const std::vector<double>& us() const { return us_; }
    const std::map<std::string, double, std::less<>>& passTimes() const { return passTime_; }
    const std::vector<glm::dvec3>& views() const { return viewF_; }

    /// Linear interpolation in an ascending table, clamped at its ends; 0 for an empty table.
    static double interp(double x, const std::vector<double>& xs, const std::vector<double>& ys);
    /// Monotone (Fritsch-Carlson) slopes of ys over xs.
    static std::vector<double> pchipSlopes(const std::vector<double>& xs, const std::vector<double>& ys);

private:
    using Rate = std::function<double(double u, double t)>;
    using Remaining = std::function<double(double u)>;
    using Run = std::pair<std::vector<double>, std::vector<double>>;

    void build(const std::map<std::string, double, std::less<>>* pass);
    std::vector<std::string> orderFor(const std::map<std::string, glm::dvec3, std::less<>>& at) const;
    void addStartPoint();
    void addBodyPoint(std::size_t j);
    glm::dvec3 offsetDirection(const std::string& body, const glm::dvec3& at, const glm::dvec3& t) const;
    void fitTangents(int samples);
    bool tangentsClear(std::size_t i, const std::vector<double>& local, double& score) const;
    void integrate(double dt);
    Run run(const Rate& rate, double dt, const Remaining* stopRem) const;
    std::vector<double> smoothedLogSpeed(const Run& first) const;
    void finishTimes(double dt);
    std::vector<double> switchTimes() const;
    void buildView();
    bool checkFinite() const;

    double epochTDB_ = 0;
    Locate locate_;
    bool valid_ = true;
    std::vector<std::string> bodies_;
    std::vector<glm::dvec3> C_;
    std::vector<glm::dvec3> T_;
    std::vector<double> scale_;
    std::map<std::string, glm::dvec3, std::less<>> P_;
    std::map<std::string, double, std::less<>> ca_;
    std::vector<double> times_;
    std::vector<double> us_;
    std::map<std::string, double, std::less<>> passTime_;
    double naturalDuration_ = 0;
    std::vector<glm::dvec3> viewF_;
    std::vector<Flat> flat_;
    /// Index into `flat_` of the body at each control point; -1 for the start point.
    std::vector<int> ends_;
    std::vector<double> arc_;
    std::vector<double> arcSlope_;
};

} // namespace data
