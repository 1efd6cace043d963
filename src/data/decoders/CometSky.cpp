/*
 * Turns a site's comet block into a plain record and writes such a record back as JSON under the
 * same keys. The outer `decode` has the nested texture type read the two images, and `encode`
 * hands both textures to the builder like the other fields. Neither direction tests an array
 * length or a number's range, so code that indexes these vectors must look at their size first.
 */
#include "data/decoders/CometSky.hpp"

namespace data {

using platform::json::Builder;
using platform::json::Value;

CometSky::Texture CometSky::Texture::decode(const Value& v) {
    return {v.required<std::string>("file"), v.required<std::vector<double>>("rect")};
}

Builder CometSky::Texture::encode() const {
    Builder b = Builder::object();
    b.field("file", file).field("rect", rect);
    return b;
}

// A key added here needs its counterpart in `encode`, or a block that is decoded and written back
// loses it.
CometSky CometSky::decode(const Value& v) {
    CometSky c;
    c.id = v.required<std::string>("id");
    c.name = v.optional<std::string>("name");
    c.centre = v.required<std::vector<double>>("centre");
    c.axisX = v.required<std::vector<double>>("axisX");
    c.axisY = v.required<std::vector<double>>("axisY");
    c.wide = v.required<Texture>("wide");
    c.inner = v.required<Texture>("inner");
    c.scale = v.required<double>("scale");
    c.dustColour = v.required<std::vector<double>>("dustColour");
    c.gasColour = v.required<std::vector<double>>("gasColour");
    c.ionColour = v.required<std::vector<double>>("ionColour");
    c.rodGain = v.optional<std::vector<double>>("rodGain");
    c.extinction = v.optional<std::vector<double>>("extinction");
    c.saturation = v.optional<double>("saturation");
    c.magnitude = v.optional<double>("magnitude");
    return c;
}

Builder CometSky::encode() const {
    Builder b = Builder::object();
    b.field("id", id).field("name", name).field("centre", centre).field("axisX", axisX).field("axisY", axisY);
    b.field("wide", wide).field("inner", inner).field("scale", scale).field("dustColour", dustColour);
    b.field("gasColour", gasColour).field("ionColour", ionColour).field("rodGain", rodGain);
    b.field("extinction", extinction).field("saturation", saturation).field("magnitude", magnitude);
    return b;
}

} // namespace data
