/*
 * Reads, writes and applies the per-line changes to a line style. An override keeps each key as an
 * optional, so that resolved() can tell a key left out from one set to zero or false. The two
 * built-in styles are shared constants; resolved() works on a copy of one, leaving the default
 * intact for other lines.
 */
#include "data/decoders/SpaceLineStyle.hpp"

namespace data {

using platform::json::Builder;
using platform::json::Value;

SpaceLineStyle::Override SpaceLineStyle::Override::decode(const Value& v) {
    Override o;
    o.colour = v.optional<std::vector<double>>("colour");
    o.opacity = v.optional<double>("opacity");
    o.widthPx = v.optional<double>("widthPx");
    o.followsLabels = v.optional<bool>("followsLabels");
    o.bodyGapPx = v.optional<double>("bodyGapPx");
    o.trail = v.optional<double>("trail");
    o.trailFloor = v.optional<double>("trailFloor");
    o.futureOpacity = v.optional<double>("futureOpacity");
    o.edgeOnFade = v.optional<std::vector<double>>("edgeOnFade");
    return o;
}

Builder SpaceLineStyle::Override::encode() const {
    Builder b = Builder::object();
    b.field("colour", colour).field("opacity", opacity).field("widthPx", widthPx);
    b.field("followsLabels", followsLabels).field("bodyGapPx", bodyGapPx).field("trail", trail);
    b.field("trailFloor", trailFloor).field("futureOpacity", futureOpacity).field("edgeOnFade", edgeOnFade);
    return b;
}

const SpaceLineStyle& SpaceLineStyle::orbit() {
    // The values are positional and follow the declaration order of the fields, so swapping two
    // floats here or in the struct would still compile and silently change the look.
    static const SpaceLineStyle style{{0.62f, 0.66f, 0.72f}, 0.11f, 1.25f, true, 14.0f, 0.0f, 0.35f, 0.0f,
                                      {0.035f, 0.105f}};
    return style;
}

const SpaceLineStyle& SpaceLineStyle::trajectory() {
    // Differs from the orbit style only in colour and in opacity, 0.19 against 0.11.
    static const SpaceLineStyle style{{0.70f, 0.68f, 0.62f}, 0.19f, 1.25f, true, 14.0f, 0.0f, 0.35f, 0.0f,
                                      {0.035f, 0.105f}};
    return style;
}

SpaceLineStyle SpaceLineStyle::resolved(const std::optional<Override>& change) const {
    SpaceLineStyle s = *this;
    if (!change) return s;
    const Override& o = *change;
    // The size test comes before the indexing, which would otherwise read past the end of a short
    // list; numbers after the third are ignored.
    if (o.colour && o.colour->size() >= 3) {
        s.colour = glm::vec3(static_cast<float>((*o.colour)[0]), static_cast<float>((*o.colour)[1]),
                             static_cast<float>((*o.colour)[2]));
    }
    if (o.opacity) s.opacity = static_cast<float>(*o.opacity);
    if (o.widthPx) s.widthPx = static_cast<float>(*o.widthPx);
    // Tests whether the key was given, not its value: an explicit false replaces a default of
    // true.
    if (o.followsLabels) s.followsLabels = *o.followsLabels;
    if (o.bodyGapPx) s.bodyGapPx = static_cast<float>(*o.bodyGapPx);
    if (o.trail) s.trail = static_cast<float>(*o.trail);
    if (o.trailFloor) s.trailFloor = static_cast<float>(*o.trailFloor);
    if (o.futureOpacity) s.futureOpacity = static_cast<float>(*o.futureOpacity);
    if (o.edgeOnFade && o.edgeOnFade->size() >= 2) {
        s.edgeOnFade = glm::vec2(static_cast<float>((*o.edgeOnFade)[0]), static_cast<float>((*o.edgeOnFade)[1]));
    }
    return s;
}

} // namespace data
