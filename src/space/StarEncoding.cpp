// One Sun frame composed on the CPU: the photometry and geometry of the uniform block, the white-light,
// filament and granulation images, the two channels of the mix with their sheets and the playing
// sequence, the filtered views of space scenes and the caption.

#include "space/StarEncoding.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "platform/gpu/Texture.hpp"
#include "space/StarFrame.hpp"

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>

namespace space {

namespace {

// In nanometres, one for each component of the block's `spectral`; photometry converts them to
// metres.
constexpr double defaultWavelengthsNm[] = {617.3, 610, 550, 465};

glm::vec4 v4(const glm::dvec3& v) { return glm::vec4(glm::vec3(v), 0.0f); }

void setBasis(glm::vec4 (&columns)[3], const glm::mat3& m) {
    for (int c = 0; c < 3; ++c) columns[c] = glm::vec4(m[c], 0.0f);
}

/// How face-on the camera sees a sheet whose normal is the basis's third column.
double sheetWeight(const StarView& view, const glm::mat3& basis) {
    const double camera = glm::length(view.cameraPosM), normal = glm::length(glm::dvec3(basis[2]));
    // Written as negated comparisons so that NaN lengths leave here too; a zero length would
    // divide by zero below. The sheet then gets weight 0.
    if (!(camera > 0) || !(normal > 0)) return 0;
    const double c = glm::dot(view.cameraPosM / camera, glm::dvec3(basis[2]) / normal);
    // Cosines between which the sheet fades in. With these defaults it is hidden beyond about 41
    // degrees from its normal and full within about 23; c = 0.835 lies halfway and gives 0.5. A
    // site's own pair replaces them.
    double s0 = 0.75, s1 = 0.92;
    if (view.site && view.site->sheetCos && view.site->sheetCos->size() >= 2) {
        s0 = (*view.site->sheetCos)[0];
        s1 = (*view.site->sheetCos)[1];
    }
    // Equal cosines would divide by zero; the floor turns the fade into a near-step at s0 instead.
    return smoothstep((c - s0) / std::max(s1 - s0, 1e-6));
}

/// Composes the block in place; the members hold what the steps share.
class Composer {
public:
    Composer(const StarAssets& assets, double radius, const StarView& view, const StarSettings& settings)
        : assets_(assets), config_(assets.config), radius_(radius), view_(view), settings_(settings) {}

    // Runs the steps once and gives the block away, so a composer serves a single frame. The order
    // matters: geometry writes the identity sheet basis that channel may replace, and
    // filteredViews divides by the radiance that photometry sets.
    StarFrameBlock compose(const glm::dvec3& sunColour) {
        geometry();
        photometry(sunColour);
        whiteLight();
        granulation();
        const ChannelMix mix = channelMix(view_.site.get(), view_.time, settings_.pinnedChannel);
        std::optional<SunCaption::State> a, b;
        if (mix.a) a = channel(0, *mix.a, true);
        if (mix.b) b = channel(1, *mix.b, false);
        filteredViews(mix.wl);
        if (!view_.spaceQuad) block_.caption = frameCaption(a, b, mix.wl, view_.occulter);
        const bool enhanced = view_.enhanced && !view_.lowEnd;
        // The sum is an index into the renderer's pipeline list: an enhanced view with a channel
        // gives 2 + 1 = 3, the same view on a low-end device 0 + 1 = 1. A channel named by the mix
        // counts even when channel found no images for it.
        block_.pipeline = view_.spaceQuad ? 4 : (enhanced ? 2 : 0) + (mix.a || mix.b ? 1 : 0);
        block_.textures[StarTextures::lut] = assets_.lut;
        return std::move(block_);
    }

private:
    gpu::NBStarUniforms& u() { return block_.uniforms; }

    void geometry() {
        u().proj = glm::mat4(view_.proj);
        u().right = v4(view_.right);
        u().up = v4(view_.up);
        u().back = v4(-view_.forward);
        setBasis(u().sheetBasis, glm::mat3(1.0f));
        u().cameraRsun = v4(view_.cameraPosM / radius_);
        u().viewParams = glm::vec4(float(view_.tanHalfFovY), float(view_.aspect), float(view_.pixelAngle), float(radius_));
        // Wrapped in double before it narrows to float: near 86400 a float still resolves about
        // 0.008 s, while an unbounded clock would grow coarser with time. At a timeLapse of 60,
        // time 1500 gives 90000, which wraps to 3600.
        u().granulationClock = float(std::fmod(view_.time * settings_.timeLapse, 86400.0));
        u().coronaGain = float(settings_.coronaGain * view_.coronaDisplayGain);
        u().exposure = float(view_.exposure);
        if (settings_.debug != 0) u().flags |= gpu::NBStarFlags::debug;
        if (settings_.proceduralPhotosphere != 0) u().flags |= gpu::NBStarFlags::proceduralDetail;
        if (view_.spaceQuad) u().flags |= gpu::NBStarFlags::spaceQuad;
    }

    void photometry(const glm::dvec3& sunColour) {
        // The Sun's angular radius at the reference distance; the cap at 1 keeps asin defined when
        // the radius exceeds that distance. A radius of 696,000 km at one astronomical unit gives
        // about 0.00465 rad, so the division by alpha squared below multiplies the colour by about
        // 46,200 before the limb normalisation.
        const double alpha = std::asin(std::min(radius_ / config_.referenceDistanceM.value_or(data::Ephemeris::astronomicalUnit), 1.0));
        const data::Rows& rows = config_.limbDarkening;
        for (std::size_t c = 0; c < 3; ++c) {
            const double n = limbNormalisation(rows, c);
            u().radiance[int(c)] = float(sunColour[int(c)] / (alpha * alpha * n) * view_.exposure * view_.radianceScale);
            // Turned from one row per colour to one entry per coefficient, holding the three
            // colours. Missing rows and coefficients become 0, and those past the sixth are left
            // out.
            for (std::size_t k = 0; k < 6; ++k)
                u().limbDarkening[k][int(c)] = c < rows.size() && k < rows[c].size() ? float(rows[c][k]) : 0.0f;
        }
        // A list of fewer than four wavelengths takes the standard four.
        const bool own = config_.wavelengthsNm && config_.wavelengthsNm->size() >= 4;
        const double temperature = config_.quietTemperature.value_or(6200);
        for (int i = 0; i < 4; ++i) {
            const double nm = own ? (*config_.wavelengthsNm)[std::size_t(i)] : defaultWavelengthsNm[i];
            u().spectral[i] = float(0.014388 / (nm * 1e-9 * temperature));
        }
        u().wlMax = float(config_.wlMax);
        u().faculaGain = float(config_.faculaGain.value_or(0.25));
        u().filamentGain = float(config_.filamentGain.value_or(0.3));
    }

    void whiteLight() {
        // The block has room for two images. Slots are counted on from whiteLight0, so the two
        // white-light slot numbers have to stay adjacent; a missing image leaves its slot null for
        // the placeholder.
        for (std::size_t i = 0; i < 2 && i < assets_.wl.size(); ++i) {
            u().whiteLight[i] = assets_.wl[i].desc;
            block_.textures[StarTextures::whiteLight0 + i] = assets_.wl[i].tex;
        }
        if (assets_.filaments) {
            block_.textures[StarTextures::filaments] = assets_.filaments->tex;
            if (settings_.proceduralPhotosphere != 0) {
                u().filaments = assets_.filaments->desc;
                u().flags |= gpu::NBStarFlags::filaments;
            }
        }
    }

    void granulation() {
        // The array is bound whenever it exists; the flag says whether it is drawn.
        block_.textures[StarTextures::granulation] = assets_.granulation;
        if (!config_.granulation || !assets_.granulation || settings_.proceduralPhotosphere == 0) return;
        const auto& g = *config_.granulation;
        u().flags |= gpu::NBStarFlags::granulation;
        u().granulationContrast = float(g.contrast.value_or(1));
        u().granulationFrames = float(assets_.granulation->arrayLength());
        u().frameSeconds = float(g.frameSeconds);
        u().tileRsun = float(g.tileKm * 1000 / radius_);
        double lon = 350, lat = -20;
        // A site's list replaces both defaults: one number alone is a longitude at latitude 0, not
        // at -20.
        if (view_.site && view_.site->detailCentre && !view_.site->detailCentre->empty()) {
            lon = (*view_.site->detailCentre)[0];
            lat = view_.site->detailCentre->size() >= 2 ? (*view_.site->detailCentre)[1] : 0;
        }
        const double l = glm::radians(lon), p = glm::radians(lat);
        u().detailCentre = v4({std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)});
        // enuBasis takes degrees, unlike the sines and cosines above, which need radians.
        const auto enu = data::CameraMath::enuBasis(lon, lat);
        u().detailEast = v4(enu.east);
        u().detailNorth = v4(enu.north);
    }

    /// Channel `index` of the mix (0 is a, which alone may play a sequence); its caption state, none when
    /// the channel is not among the images or the star block.
    std::optional<SunCaption::State> channel(int index, const ChannelWeight& mixed, bool sequences) {
        const auto entry = assets_.channels.find(mixed.name);
        const auto cfg = std::find_if(config_.channels.begin(), config_.channels.end(),
                                      [&](const auto& c) { return c.id == mixed.name; });
        // The name has to be found twice, among the images and in the configuration. Failing
        // either, the channel's record and slots are left as they were and no caption state
        // results.
        if (entry == assets_.channels.end() || cfg == config_.channels.end()) return std::nullopt;
        gpu::NBStarChannel& rec = u().channels[index];
        // The second layer goes in the slot after this one, so A1 has to follow A0 and B1 has to
        // follow B0.
        const std::size_t tex0 = index == 0 ? StarTextures::channelA0 : StarTextures::channelB0;
        for (std::size_t i = 0; i < 2 && i < entry->second.layers.size(); ++i) {
            (i == 0 ? rec.layer0 : rec.layer1) = entry->second.layers[i].desc;
            block_.textures[tex0 + i] = entry->second.layers[i].tex;
        }
        const auto at = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? float(v[i]) : 0.0f; };
        rec.rangeDisplay = {at(cfg->range, 0), at(cfg->range, 1), at(cfg->display, 0), at(cfg->display, 1)};
        rec.displayGamma = cfg->display.size() >= 3 ? float(cfg->display[2]) : 1.0f;
        rec.scaleHeight = float(cfg->scaleHeight);
        rec.weight = float(mixed.weight);
        rec.limbGain = float(cfg->limbGain.value_or(2));
        rec.sheetFloor = float(cfg->sheetFloor.value_or(0));
        const double lutHeight = assets_.lut ? double(assets_.lut->height()) : 0.0;
        // Aims at the middle of the row, so linear filtering does not blend in its neighbours: row
        // 3 of 8 gives 3.5 / 8 = 0.4375. The floor of 1 avoids dividing by zero.
        rec.lutRow = float((double(cfg->lutRow) + 0.5) / std::max(lutHeight, 1.0));

        // Stays the identity when the site names no sheet of this channel; sequence gets it as the
        // starting basis for a playing sheet.
        glm::mat3 basis(1.0f);
        const std::size_t sheetSlot = index == 0 ? StarTextures::sheetA : StarTextures::sheetB;
        if (view_.site && view_.site->sheet) {
            const auto sheet = entry->second.sheets.find(*view_.site->sheet);
            if (sheet != entry->second.sheets.end()) {
                rec.sheet = sheet->second.desc;
                basis = sheet->second.basis;
                setBasis(u().sheetBasis, basis);
                block_.textures[sheetSlot] = sheet->second.tex;
                rec.sheetWeight = float(sheetWeight(view_, basis));
            }
        }
        std::optional<double> instant;
        // Has to come after the still sheet, because a sheet sequence overwrites the record, basis
        // and weight just written.
        if (sequences) instant = sequence(rec, mixed.name, basis);
        return channelCaption(*cfg, mixed.weight, instant);
    }

    /// Plays the site's sequence in channel a when it belongs to it; the instant on screen.
    std::optional<double> sequence(gpu::NBStarChannel& rec, const std::string& channelName, glm::mat3 basis) {
        if (!view_.site || !view_.site->playback) return std::nullopt;
        const auto found = assets_.sequences.find(view_.site->playback->sequence);
        // A sequence plays only over the channel its configuration names; while channel a is
        // another one, the still images remain.
        if (found == assets_.sequences.end() || found->second.cfg.channel != channelName) return std::nullopt;
        const StarSequenceAssets& seq = found->second;
        const Playback play = playback(view_.site.get(), seq.cfg, view_.time, settings_.pinnedSequence);
        rec.frameA = float(play.a);
        rec.frameB = float(play.b);
        rec.frameMix = float(play.mix);
        block_.textures[StarTextures::sequence] = seq.tex;
        // A sheet sequence takes over the still sheet's record, and discSequence then carries just
        // the mode in its flags. A disc sequence brings its own placement in discSequence and
        // leaves the still sheet alone.
        if (seq.cfg.sheet.value_or(false)) {
            rec.sheet = seq.desc;
            if (seq.cfg.basis) {
                basis = starMatrix(*seq.cfg.basis);
                setBasis(u().sheetBasis, basis);
            }
            // Computed afresh: the basis may be the sequence's own, and without a still sheet no
            // weight has been set yet.
            rec.sheetWeight = float(sheetWeight(view_, basis));
            rec.discSequence.flags = gpu::NBStarSequenceMode::sheet;
        } else {
            rec.discSequence = seq.desc;
            rec.discSequence.flags = gpu::NBStarSequenceMode::disc;
        }
        return play.unix;
    }

    void filteredViews(double wl) {
        // Without either filter the white light keeps the weight of the channel mix. With one, the
        // mix's weight is dropped for the view's own or for what the filters leave.
        double white = wl, wF = 0, wH = 0;
        if (view_.filterWeight > 0 || view_.haWeight > 0) {
            wF = std::clamp(view_.filterWeight, 0.0, 1.0);
            // H-alpha gets at most what the first filter leaves, so the two together stay within
            // 1: weights 0.7 and 0.5 become 0.7 and 0.3, and the white light 0 unless the view
            // sets it.
            wH = std::clamp(view_.haWeight, 0.0, 1.0 - wF);
            white = view_.whiteWeight.value_or(std::max(0.0, 1 - wF - wH));
            double display = 0.8;
            if (config_.filtered && config_.filtered->filter && config_.filtered->filter->display)
                display = *config_.filtered->filter->display;
            // Scaled so that green radiance times the gain equals the display level, whatever the
            // exposure, which the radiance already contains. The floor avoids dividing by zero.
            u().filterGain = float(display / std::max(double(u().radiance.g), 1e-30));
        }
        u().whiteWeight = float(white);
        u().filterWeight = float(wF);
        const auto* ha = config_.filtered && config_.filtered->halpha ? &*config_.filtered->halpha : nullptr;
        if (!assets_.halpha || !ha || !(wH > 0)) return;
        u().halpha = assets_.halpha->desc;
        setBasis(u().halphaBasis, assets_.halpha->basis);
        glm::vec3 colour(1.0f, 0.045f, 0.012f);
        if (ha->colour.size() >= 3) colour = {float(ha->colour[0]), float(ha->colour[1]), float(ha->colour[2])};
        u().halphaColour = glm::vec4(colour, float(ha->encodeMax));
        u().halphaWeight = float(wH);
        u().displayCentre = float(ha->displayCentre);
        u().displayContrast = float(ha->displayContrast);
        u().offLimbGain = float(ha->offLimbGain);
        block_.textures[StarTextures::halpha] = assets_.halpha->tex;
    }

    const StarAssets& assets_;
    const data::StarConfig& config_;
    double radius_;
    const StarView& view_;
    const StarSettings& settings_;
    StarFrameBlock block_;
};

} // namespace

std::optional<StarFrameBlock> composeStarFrame(const StarAssets& assets, double radius, const StarView& view,
                                               const glm::dvec3& sunColour, const StarSettings& settings) {
    if (!assets.lut) return std::nullopt;
    return Composer(assets, radius, view, settings).compose(sunColour);
}

namespace {

/// What a compiled pipeline depends on in a Sun frame: the pipeline and the kind of each slot's image
/// (its format, type, size and levels; the slot's placeholder when it has none).
struct DrawKind {
    int pipeline = 0;
    std::array<std::array<std::uint64_t, 6>, StarTextures::count> images{};

    explicit DrawKind(const StarFrameBlock& block) : pipeline(block.pipeline) {
        for (std::size_t i = 0; i < block.textures.size(); ++i) {
            // The added 1 keeps a bound image apart from an empty slot, whose row is all zeros,
            // even if its format has the value 0.
            if (const auto& t = block.textures[i])
                images[i] = {std::uint64_t(t->pixelFormat()) + 1, std::uint64_t(t->textureType()), t->width(),
                             t->height(), t->mipmapLevelCount(), t->arrayLength()};
        }
    }
    bool operator==(const DrawKind&) const = default;
};

/// The site times at which a channel key's drawing first shows: halfway through its cross-fade, when
/// both channels are bound, and once it is over.
std::vector<double> channelMoments(const data::StarSite& site) {
    std::vector<double> moments;
    if (!site.channels) return moments;
    for (const auto& key : *site.channels) {
        // The same default and floor as in the channel fade itself, so the moments match it: a key
        // at 10 without a fade gives 11.5 and 13.01.
        const double fade = std::max(key.fade.value_or(3.0), 0.001);
        moments.push_back(key.t + fade / 2);
        moments.push_back(key.t + fade + 0.01);
    }
    std::sort(moments.begin(), moments.end());
    return moments;
}

} // namespace

std::vector<StarFrameBlock> starFramesAhead(const StarAssets& assets, double radius, const StarView& view,
                                            const glm::dvec3& sunColour, const StarSettings& settings) {
    std::vector<StarFrameBlock> ahead;
    if (view.spaceQuad || !view.site) return ahead;
    const auto own = composeStarFrame(assets, radius, view, sunColour, settings);
    if (!own) return ahead;
    // Seeded with the frame being drawn, so that a later moment of the same kind is left out.
    std::vector<DrawKind> kinds{DrawKind(*own)};
    for (const double moment : channelMoments(*view.site)) {
        if (moment <= view.time) continue;
        StarView later = view;
        later.time = moment;
        auto block = composeStarFrame(assets, radius, later, sunColour, settings);
        if (!block || std::find(kinds.begin(), kinds.end(), DrawKind(*block)) != kinds.end()) continue;
        // The kind has to be taken before the block is moved into the list, which empties its
        // textures.
        kinds.emplace_back(*block);
        ahead.push_back(std::move(*block));
    }
    return ahead;
}

} // namespace space
