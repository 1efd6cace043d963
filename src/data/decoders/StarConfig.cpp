/*
 * Decodes the star block of a world manifest into plain structs, starting from
 * StarManifestExtras::decode(), which treats the whole block as optional. Once the block is
 * present, StarConfig::decode() demands its core keys and hands layers, channels, sequences,
 * granulation and filtered views to their own decoders. Lists that need a minimum length are
 * checked here through atLeast(), so a short list fails on reading instead of at a later index.
 * Optional values are stored without a default.
 */
#include "data/decoders/StarConfig.hpp"

namespace data {

using platform::json::Value;

namespace {

// Sets a lower bound only: with a count of 2, [10, 20, 30] passes and is returned whole, while
// [10] fails. The key itself is required, even with a count of 0.
std::vector<double> atLeast(const Value& v, std::string_view key, std::size_t count) {
    auto numbers = v.required<std::vector<double>>(key);
    // Raises the failure on the value under the key rather than on the enclosing object.
    if (numbers.size() < count) v.at(key).fail("expected at least " + std::to_string(count) + " numbers");
    return numbers;
}

} // namespace

StarConfig::Layer StarConfig::Layer::decode(const Value& v) {
    Layer l;
    l.texture = v.required<std::string>("texture");
    // Both lists need a pair of numbers, whether or not the layer is marked global.
    l.originDeg = atLeast(v, "originDeg", 2);
    l.sizeDeg = atLeast(v, "sizeDeg", 2);
    l.global = v.optional<bool>("global");
    l.blendMargin = v.optional<double>("blendMargin");
    return l;
}

StarConfig::Sheet StarConfig::Sheet::decode(const Value& v) {
    return {v.required<std::string>("texture"), v.required<std::vector<double>>("rect"), v.required<Rows>("basis"),
            v.optional<std::string>("epoch")};
}

StarConfig::Channel StarConfig::Channel::decode(const Value& v) {
    Channel c;
    c.id = v.required<std::string>("id");
    c.name = v.required<std::string>("name");
    c.instrument = v.optional<std::string>("instrument");
    c.layers = v.required<std::vector<Layer>>("layers");
    c.range = atLeast(v, "range", 2);
    c.display = atLeast(v, "display", 2);
    c.scaleHeight = v.required<double>("scaleHeight");
    c.limbGain = v.optional<double>("limbGain");
    c.sheetFloor = v.optional<double>("sheetFloor");
    // Read as an integer, unlike the channel's other numbers, because it selects a row.
    c.lutRow = v.required<std::int64_t>("lutRow");
    // Keyed by the names used in the JSON object; the map iterates in sorted key order, not file
    // order.
    c.sheets = v.optional<std::map<std::string, Sheet>>("sheets");
    c.epoch = v.optional<std::string>("epoch");
    return c;
}

StarConfig::Sequence StarConfig::Sequence::decode(const Value& v) {
    Sequence s;
    s.id = v.required<std::string>("id");
    s.channel = v.required<std::string>("channel");
    s.frames = v.required<std::vector<std::string>>("frames");
    s.times = v.required<std::vector<double>>("times");
    s.blendMargin = v.optional<double>("blendMargin");
    s.sheet = v.optional<bool>("sheet");
    s.rect = v.optional<std::vector<double>>("rect");
    s.basis = v.optional<Rows>("basis");
    // Must follow the reading of `sheet` and `rect`. The rect has to hold exactly four numbers;
    // with three or five, or with `sheet` absent or false, the sequence counts as not on a sheet.
    const bool onSheet = s.sheet.value_or(false) && s.rect && s.rect->size() == 4;
    // A sequence on a sheet is placed by its rect, so these lists may be empty, though both keys
    // must still be there. With `sheet` true and a rect of four numbers, [] passes; without the
    // rect, [] fails for want of two.
    s.originDeg = atLeast(v, "originDeg", onSheet ? 0 : 2);
    s.sizeDeg = atLeast(v, "sizeDeg", onSheet ? 0 : 2);
    return s;
}

StarConfig::Granulation StarConfig::Granulation::decode(const Value& v) {
    // Frames, tile size and frame time are required together, so a granulation block is either
    // complete in these or rejected; only the contrast may be left out.
    return {v.required<std::vector<std::string>>("frames"), v.required<double>("tileKm"),
            v.required<double>("frameSeconds"), v.optional<double>("contrast")};
}

StarConfig::Filtered::View StarConfig::Filtered::View::decode(const Value& v) {
    return {v.required<std::string>("name"), v.optional<std::string>("detail"), v.optional<double>("display")};
}

StarConfig::Filtered::HAlpha StarConfig::Filtered::HAlpha::decode(const Value& v) {
    // The block as a whole is optional to its parent, but once present it must carry its texture,
    // placement, display values and colour.
    HAlpha h;
    h.name = v.required<std::string>("name");
    h.detail = v.optional<std::string>("detail");
    h.texture = v.required<std::string>("texture");
    h.rect = v.required<std::vector<double>>("rect");
    h.basis = v.required<Rows>("basis");
    h.epoch = v.optional<std::string>("epoch");
    h.L0 = v.optional<double>("L0");
    h.B0 = v.optional<double>("B0");
    h.encodeMax = v.required<double>("encodeMax");
    h.displayCentre = v.required<double>("displayCentre");
    h.displayContrast = v.required<double>("displayContrast");
    h.offLimbGain = v.required<double>("offLimbGain");
    h.colour = v.required<std::vector<double>>("colour");
    return h;
}

StarConfig::Filtered StarConfig::Filtered::decode(const Value& v) {
    // The member for the plain view is read from the key "filter"; either view may be given
    // without the other.
    return {v.optional<View>("filter"), v.optional<HAlpha>("halpha"), v.optional<std::vector<double>>("observer")};
}

StarConfig StarConfig::decode(const Value& v) {
    StarConfig c;
    c.epoch = v.required<std::string>("epoch");
    c.whiteLight = v.required<std::vector<Layer>>("whiteLight");
    c.wlMax = v.required<double>("wlMax");
    // Uses the same decoder as the white-light layers, so the two-number minimum for origin and
    // size applies here too.
    c.filaments = v.optional<Layer>("filaments");
    c.limbDarkening = v.required<Rows>("limbDarkening");
    c.wavelengthsNm = v.optional<std::vector<double>>("wavelengthsNm");
    // Absent is accepted and tested first, so the size is read only from a list that exists; a
    // list of three numbers fails, and one of four or more passes.
    if (c.wavelengthsNm && c.wavelengthsNm->size() < 4) v.at("wavelengthsNm").fail("expected at least 4 numbers");
    c.quietTemperature = v.optional<double>("quietTemperature");
    c.faculaGain = v.optional<double>("faculaGain");
    c.filamentGain = v.optional<double>("filamentGain");
    c.channels = v.required<std::vector<Channel>>("channels");
    c.sequences = v.optional<std::vector<Sequence>>("sequences");
    c.lut = v.required<std::string>("lut");
    c.granulation = v.optional<Granulation>("granulation");
    c.referenceDistanceM = v.optional<double>("referenceDistanceM");
    c.filtered = v.optional<Filtered>("filtered");
    return c;
}

// A manifest without a "star" key decodes to an empty optional, while a faulty block inside the
// key still fails.
StarManifestExtras StarManifestExtras::decode(const Value& v) { return {v.optional<StarConfig>("star")}; }

} // namespace data
