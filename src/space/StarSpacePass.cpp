// The Sun of space scenes: the single background load of the Sun world's images, when the real Sun
// takes over from the sky's disc, its screen rectangle, the view handed to the star renderer and the
// weights and caption of the filtered views.

#include "space/StarSpacePass.hpp"

#include "data/DataRoot.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "render/device/DeviceClass.hpp"
#include "space/SpaceFrame.hpp"
#include "space/StarFrame.hpp"
#include "space/StarRenderer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace space {

namespace {

constexpr double sunRadius = data::Ephemeris::sunRadius;
const glm::dvec3 sunColour(1, 0.98, 0.95);

/// An image of the Sun's folder; a name that would leave the folder throws as a missing file does. The
/// error names the file.
std::shared_ptr<gpu::Texture> sunTexture(gpu::Device& device, const std::filesystem::path& folder,
                                         const std::string& name, const std::string& label) {
    try {
        return data::TextureLoader::load(data::safeJoinOrThrow(folder, name), device, label);
    } catch (const std::exception& error) {
        // Rethrown with the file's full name in front, since callers log only the message and
        // would otherwise not show which image failed.
        throw platform::Error("Nimbrel", 4, data::namedFile(folder, name).string() + ": " + error.what());
    }
}

/// One image of the Sun's folder as a placed layer; none (its error passed on) when it does not load.
StarImage loadLayer(gpu::Device& device, const std::filesystem::path& folder, const data::StarConfig::Layer& layer) {
    auto tex = sunTexture(device, folder, layer.texture, "space sun " + layer.texture);
    const auto desc = starLayerDesc(layer, *tex);
    if (!desc) throw platform::Error("Nimbrel", 3, layer.texture + " is not placed by two angles");
    return {*desc, std::move(tex)};
}

// For images the Sun can be drawn without: a failed load is logged and becomes none, where
// `loadLayer` throws.
std::optional<StarImage> tryLayer(gpu::Device& device, const std::filesystem::path& folder,
                                  const data::StarConfig::Layer& layer) {
    try {
        return loadLayer(device, folder, layer);
    } catch (const std::exception& error) {
        platform::Log::system(std::string("space Sun: ") + error.what());
        return std::nullopt;
    }
}

// Optional like `tryLayer`. A rectangle without exactly four numbers, or one that `starSheetDesc`
// refuses, gives none without a log line; a file that fails to load is logged.
std::optional<StarSheet> tryHAlpha(gpu::Device& device, const std::filesystem::path& folder,
                                   const data::StarConfig::Filtered::HAlpha& ha) {
    if (ha.rect.size() != 4) return std::nullopt;
    try {
        auto tex = sunTexture(device, folder, ha.texture, "space sun halpha");
        const auto desc = starSheetDesc(ha.rect, *tex);
        if (!desc) return std::nullopt;
        return StarSheet{*desc, starMatrix(ha.basis), std::move(tex)};
    } catch (const std::exception& error) {
        platform::Log::system(std::string("space Sun: ") + error.what());
        return std::nullopt;
    }
}

/// The loaded assets with the Sun's images, or none, logged.
std::shared_ptr<StarAssets> loadAssets(gpu::Device& device) {
    const auto folder = data::DataRoot::url() / "sun";
    const auto extras = data::decodeFile<data::StarManifestExtras>(folder / "planet.json");
    if (!extras || !extras->star || extras->star->whiteLight.empty()) {
        platform::Log::system("space Sun: sun/planet.json unreadable; the placeholder disc stays");
        return nullptr;
    }
    const data::StarConfig& star = *extras->star;
    const auto isGlobal = [](const auto& l) { return l.global.value_or(false); };
    // The main image is the first layer marked global, or the first layer of the list when none is
    // marked. The list is known to be non-empty here, so `front()` is valid.
    const auto global = std::find_if(star.whiteLight.begin(), star.whiteLight.end(), isGlobal);
    const auto& main = global != star.whiteLight.end() ? *global : star.whiteLight.front();
    StarImage mainImage;
    std::shared_ptr<gpu::Texture> lut;
    // The main image and the look-up table are both required: `StarRenderer::encode` draws nothing
    // without the table. Either failure gives up the whole load.
    try {
        mainImage = loadLayer(device, folder, main);
        lut = sunTexture(device, folder, star.lut, "space sun lut");
    } catch (const std::exception& error) {
        platform::Log::system(std::string("space Sun: ") + error.what());
        return nullptr;
    }
    // The kept configuration is cut down to the main layer, so that it names no filaments,
    // sequences, granulation or channels, whose images are not loaded here. `filtered` stays:
    // `encode` reads its observer and `prepare` its captions.
    data::StarConfig reduced = star;
    reduced.whiteLight = {main};
    reduced.filaments.reset();
    reduced.sequences.reset();
    reduced.granulation.reset();
    reduced.channels.clear();
    auto assets = std::make_shared<StarAssets>(std::move(reduced));
    assets->lut = std::move(lut);
    assets->wl.push_back(std::move(mainImage));
    // The first layer not marked global follows the main image in `wl`. It is optional: if it
    // fails, the Sun is drawn from the main image.
    const auto detail = std::find_if_not(star.whiteLight.begin(), star.whiteLight.end(), isGlobal);
    if (detail != star.whiteLight.end())
        if (auto image = tryLayer(device, folder, *detail)) assets->wl.push_back(std::move(*image));
    if (star.filtered && star.filtered->halpha) assets->halpha = tryHAlpha(device, folder, *star.filtered->halpha);
    return assets;
}

} // namespace

StarSpacePass::StarSpacePass(std::shared_ptr<StarRenderer> star, gpu::Device& device)
    : star_(std::move(star)), device_(device) {}

// A null device gives null, which `ready` records as a failed load.
std::shared_ptr<StarAssets> StarSpacePass::load(gpu::Device* device) {
    return device ? loadAssets(*device) : nullptr;
}

// Returns at once, with the assets or null. The first call queues the load and later calls find
// its outcome. A failure is final for this shared state: `failed` stays set and no new load
// starts.
std::shared_ptr<const StarAssets> StarSpacePass::ready() {
    std::lock_guard guard(shared_->lock);
    if (shared_->assets || shared_->loading || shared_->failed) return shared_->assets;
    // Set under the lock before the work is queued, so a call made while the load runs cannot
    // start a second one.
    shared_->loading = true;
    // The load holds the shared state and the device, not the pass; a pass gone meanwhile leaves its
    // result unused.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([shared = shared_, device = device_.weak_from_this().lock(),
                alive = std::weak_ptr<StarRenderer>(star_)] {
            // The load runs before the lock is taken, so a frame calling `ready` does not wait for
            // file reading. If the star renderer has already gone, the load is skipped.
            auto assets = alive.expired() ? nullptr : load(device.get());
            std::lock_guard done(shared->lock);
            shared->assets = std::move(assets);
            shared->failed = !shared->assets;
            shared->loading = false;
        });
    return nullptr;
}

// Compares the Sun's angular radius in pixels with the setting. At 100 solar radii with a pixel
// angle of 0.001, asin(0.01) / 0.001 is about 10 pixels, which passes the default of 3. The size
// is tested first, so a distant Sun does not start the load.
bool StarSpacePass::coversSun(const SpaceFrame& frame) {
    const double d = glm::length(frame.cameraPosition);
    // At or below 1.0001 radii from the centre the sine is fixed at 1 / 1.0001, an angle of about
    // 89.2 degrees. This keeps `asin` within its domain and avoids dividing by a zero distance.
    const double sine = d <= 1.0001 * sunRadius ? 1 / 1.0001 : std::min(sunRadius / d, 1.0);
    const double pixels = std::asin(sine) / std::max(frame.pixelAngle, 1e-12);
    if (pixels < star_->settings().spaceMinPixels) return false;
    return ready() != nullptr;
}

// Returns the weights of the "filter" and "halpha" views, in that order. A pinned view overrides
// the site's channels and its time; a pinned name that is neither of the two gives {0, 0}, the
// white-light Sun.
std::pair<double, double> StarSpacePass::viewWeights(const data::StarSite& star, double siteTime,
                                                    const std::optional<std::string>& pinned) {
    if (pinned) return {*pinned == "filter" ? 1.0 : 0.0, *pinned == "halpha" ? 1.0 : 0.0};
    if (!star.channels || star.channels->empty()) return {0, 0};
    const ChannelMix mix = channelMix(&star, siteTime, std::nullopt);
    double filter = 0, halpha = 0;
    // The mix holds up to two channels, and their weights add up if both have the same name. A
    // channel with another name counts for neither view, so its share falls to white light:
    // "halpha" at 0.6 beside such a channel at 0.4 gives {0, 0.6} and later a white weight of 0.4.
    for (const auto& c : {mix.a, mix.b}) {
        if (!c) continue;
        if (c->name == "filter") filter += c->weight;
        if (c->name == "halpha") halpha += c->weight;
    }
    return {filter, halpha};
}

// Turns the raw weights into those drawn, in the order filter, halpha, white. White is what the
// raw weights leave over, so after the reshaping below the three need not add up to 1.
std::array<double, 3> StarSpacePass::displayWeights(double filter, double halpha) {
    const double white = std::max(1 - filter - halpha, 0.0);
    // Between the two filtered views the fade is staggered by halpha's share `g`: the filter view
    // is gone at g = 0.5, while halpha starts only at 0.35. With filter 0.6 and halpha 0.2, s =
    // 0.8 and g = 0.25, so filter becomes 0.8 * (1 - 0.5) = 0.4, halpha 0 and white 0.2.
    if (filter > 0 && halpha > 0) {
        const double s = filter + halpha, g = halpha / s;
        return {s * (1 - smoothstep(2 * g)), s * smoothstep((g - 0.35) / 0.65), white};
    }
    return {filter, halpha, white};
}

// The rectangle (left, bottom, right, top) in screen coordinates from -1 to 1 that encloses the
// Sun, found by projecting a cone of half-angle `f` around its direction. None means it lies off
// screen; the full screen is the answer wherever the projection would be unreliable.
std::optional<glm::vec4> StarSpacePass::screenQuad(const SpaceFrame& frame, bool halpha) {
    const double d = glm::length(frame.cameraPosition);
    const double sine = d <= 1 ? 1 : std::min(sunRadius / d, 1.0);
    // The angular radius plus 2 percent and two pixels, as room for the limb. The halpha view
    // needs more, reaching out to 1.14 solar radii.
    double f = 2 * frame.pixelAngle + 1.02 * std::asin(sine);
    if (halpha) f = std::max(f, 2 * frame.pixelAngle + std::atan(1.14 * sunRadius / std::max(d, 1.0)));
    const glm::vec4 full(-1, -1, 1, 1);
    // Beyond 1.2 radians, about 69 degrees, the cone is too wide to project usefully. Written as a
    // negation so that a NaN also ends in the full screen.
    if (!(f < 1.2)) return full;
    const double width = std::max(double(frame.drawableSize.width), 1.0);
    const double height = std::max(double(frame.drawableSize.height), 1.0);
    // The tangent of half the vertical field of view: a pixel angle of 0.001 and a height of 1080
    // give 0.54.
    const double aspect = width / height, tanHalf = frame.pixelAngle * height / 2;
    const glm::dvec3 o = -frame.cameraPosition / std::max(d, 1.0);
    // The helper axis is chosen well away from `o`, because the cross product of nearly parallel
    // vectors is close to zero and cannot be normalised reliably.
    const glm::dvec3 h = std::abs(o.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
    const glm::dvec3 e1 = glm::normalize(glm::cross(o, h)), e2 = glm::cross(o, e1);
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (int i = 0; i < 24; ++i) {
        const double theta = i / 24.0 * 2 * std::numbers::pi;
        const glm::dvec3 p = o * std::cos(f) + std::sin(f) * (e1 * std::cos(theta) + e2 * std::sin(theta));
        const double depth = glm::dot(p, frame.forward);
        // A point beside or behind the camera has no usable projection, so a cone reaching that
        // far takes the whole screen.
        if (depth <= 1e-4) return full;
        const double x = glm::dot(p, frame.right) / (aspect * tanHalf * depth);
        const double y = glm::dot(p, frame.up) / (tanHalf * depth);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // The samples are 15 degrees apart, so on a round outline they can miss the true extreme by 1
    // - cos(7.5 degrees), about 0.9 percent of the radius. The margin of 1 percent of the width is
    // 2 percent of the radius and covers that.
    const double mx = 0.01 * (x1 - x0), my = 0.01 * (y1 - y0);
    if (x1 + mx <= -1 || y1 + my <= -1 || x0 - mx >= 1 || y0 - my >= 1) return std::nullopt;
    return glm::vec4(float(std::max(x0 - mx, -1.0)), float(std::max(y0 - my, -1.0)), float(std::min(x1 + mx, 1.0)),
                     float(std::min(y1 + my, 1.0)));
}

void StarSpacePass::encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) {
    if (stage != SpaceStage::back) return;
    // Kept for `prepare`, which shows a caption only while the Sun is covered. Other stages return
    // earlier and leave the value alone.
    coversSunCached_ = coversSun(frame);
    if (!coversSunCached_) return;
    const auto assets = ready();
    if (!assets) return;
    // The Sun is turned from the ecliptic into its body frame, then about its centre so that the site's
    // last view meets the side the images show.
    const glm::dmat3 m = facingRotation(frame, assets->config.filtered ? assets->config.filtered->observer
                                                                        : std::optional<std::vector<double>>{}) *
                         bodyFromEcliptic(frame.tdb);
    // Without a site an empty one stands in: it has no channels, so the Sun is white unless the
    // settings pin a view.
    const auto [fw, hw] = frame.star ? viewWeights(*frame.star, frame.siteTime, star_->settings().spaceView)
                                  : viewWeights({}, frame.siteTime, star_->settings().spaceView);
    const auto quad = screenQuad(frame, hw > 0);
    if (!quad) return;

    StarView v;
    v.cameraPosM = m * frame.cameraPosition;
    v.right = m * frame.right;
    v.up = m * frame.up;
    v.forward = m * frame.forward;
    // The columns are the camera's axes in the scene frame, so the product cancels the view
    // rotation in `viewProj` and leaves a projection from camera space. It takes the frame's own
    // axes, not those turned by `m`, because `viewProj` is built for the former.
    const glm::dmat4 c(glm::dvec4(frame.right, 0), glm::dvec4(frame.up, 0), glm::dvec4(-frame.forward, 0),
                       glm::dvec4(0, 0, 0, 1));
    v.proj = frame.viewProj * c;
    const double height = std::max(double(frame.drawableSize.height), 1.0);
    v.tanHalfFovY = frame.pixelAngle * height / 2;
    v.aspect = std::max(double(frame.drawableSize.width), 1.0) / height;
    v.pixelAngle = frame.pixelAngle;
    v.exposure = frame.exposure;
    v.radianceScale = 1 / std::max(frame.sunIrradianceAtCamera, 1e-30);
    v.time = frame.siteTime;
    v.lowEnd = star_->settings().lowEnd;
    v.spaceQuad = quad;
    const auto [filter, halpha, white] = displayWeights(fw, hw);
    v.filterWeight = filter;
    v.haWeight = halpha;
    v.whiteWeight = white;
    // `encode` writes the uniform buffer of the slot it is given, so the counter moves on and the
    // next draw gets another slot.
    star_->encode(encoder, *assets, sunRadius, v, slot_, sunColour);
    ++slot_;
}

// Chooses the caption from the raw weights, not the reshaped ones that are drawn: a view is named
// once its weight passes 0.5, with halpha tested first.
void StarSpacePass::prepare(gpu::CommandBuffer&, const SpaceFrame& frame) {
    const auto [fw, hw] = frame.star ? viewWeights(*frame.star, frame.siteTime, star_->settings().spaceView)
                                  : viewWeights({}, frame.siteTime, star_->settings().spaceView);
    std::optional<data::StarConfig::Filtered> filtered;
    {
        // The load writes `assets` from another thread, so the filtered block is copied under the
        // lock, which is released before the caption is updated.
        std::lock_guard guard(shared_->lock);
        if (shared_->assets) filtered = shared_->assets->config.filtered;
    }
    // Stays empty when no view qualifies and is still passed on, so the caption learns that
    // nothing is to be named.
    SunCaption::State state;
    if (coversSunCached_ && filtered && hw > 0.5 && filtered->halpha)
        state = {filtered->halpha->name, filtered->halpha->detail.value_or(""), hw};
    else if (coversSunCached_ && filtered && fw > 0.5 && filtered->filter)
        state = {filtered->filter->name, filtered->filter->detail.value_or(""), fw};
    star_->caption().update(state);
}

std::optional<std::pair<glm::dvec3, double>> StarSpacePass::endCamera(const data::SpaceScene& scene) {
    // The grand tour's path is built in the background: until the flight and its hold are fixed, its
    // end is not known and there is no end camera.
    if (scene.cameraProvider() && !scene.cameraProvider()->isReady()) return std::nullopt;
    const double end = scene.duration();
    const double tdb = scene.tdb(end);
    // A fixed 16:9 aspect keeps the end position independent of the window's shape.
    return std::pair{scene.camera(end, tdb, 16.0 / 9.0).position, tdb};
}

namespace {

// Rotation about z, given by columns as glm expects: it adds `x` to a vector's longitude, so a
// quarter turn takes (1, 0, 0) to (0, 1, 0).
glm::dmat3 rz(double x) {
    return glm::dmat3(std::cos(x), std::sin(x), 0, -std::sin(x), std::cos(x), 0, 0, 0, 1);
}

/// Rotation by `angle` about the unit axis `k` (Rodrigues).
glm::dmat3 rotation(const glm::dvec3& k, double angle) {
    // The cross-product matrix of `k`, by columns: K * v equals cross(k, v).
    const glm::dmat3 K(0, k.z, -k.y, -k.z, 0, k.x, k.y, -k.x, 0);
    return glm::dmat3(1.0) + std::sin(angle) * K + (1 - std::cos(angle)) * (K * K);
}

double degrees(double radians) { return radians * 180 / std::numbers::pi; }

} // namespace

// The turn about the Sun's centre that brings the direction of the `sunFacing` camera to the
// observer's longitude and latitude, the side the images show. It is the identity when the site
// does not ask for it or a needed value is absent.
glm::dmat3 StarSpacePass::facingRotation(const SpaceFrame& frame, const std::optional<std::vector<double>>& observer) {
    if (!frame.star || !frame.star->faceImaged.value_or(false) || !frame.sunFacing || !observer ||
        observer->size() < 2)
        return glm::dmat3(1.0);
    const glm::dvec3 p = frame.sunFacing->position;
    // The position is compared exactly, so a scene with an unchanged end view reuses its rotation,
    // and the log line below is not repeated each frame.
    if (facing_ && facing_->siteId == frame.siteId && facing_->position == p) return facing_->rotation;
    const double l0 = (*observer)[0] * std::numbers::pi / 180, b0 = (*observer)[1] * std::numbers::pi / 180;
    const glm::dvec3 toCamera = bodyFromEcliptic(frame.sunFacing->tdb) * p;
    // The negated test also catches a NaN length. The identity returned here is not cached, so the
    // next call tries again.
    if (!(glm::length(toCamera) > 0) || !std::isfinite(l0) || !std::isfinite(b0)) return glm::dmat3(1.0);
    const glm::dvec3 u = glm::normalize(toCamera);
    // May exceed half a turn, since `atan2` gives -180 to 180 degrees: an observer at 350 and a
    // camera at -10 give 360. The rotation is the same, only the logged figure looks large.
    const double dLon = l0 - std::atan2(u.y, u.x);
    const double dLat = b0 - std::asin(std::clamp(u.z, -1.0, 1.0));
    // The longitude turn comes first and leaves the latitude alone; the tilt then runs along the
    // observer's meridian. For l0 = 0 the axis is (0, -1, 0), which lifts (1, 0, 0) towards +z for
    // a positive `dLat`. Swapping the two would tilt about the wrong axis.
    const glm::dmat3 q = rotation({std::sin(l0), -std::cos(l0), 0}, dLat) * rz(dLon);
    facing_ = Facing{frame.siteId, p, q};
    // The turned direction is logged as a check: its longitude and latitude should match the
    // observer's, up to whole turns.
    const glm::dvec3 seen = q * u;
    char line[256];
    std::snprintf(line, sizeof line,
                  "space Sun faces the imaged hemisphere at the end of %s: turned %.1f deg in longitude, %.1f deg "
                  "in latitude (end view L %.2f B %.2f)",
                  frame.siteId.c_str(), degrees(dLon), degrees(dLat), degrees(std::atan2(seen.y, seen.x)),
                  degrees(std::asin(std::clamp(seen.z, -1.0, 1.0))));
    platform::Log::system(line);
    return q;
}

} // namespace space
