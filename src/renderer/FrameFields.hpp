#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <initializer_list>
#include <string_view>

namespace renderer {

/// The fields of the `FrameContext` that passes hand on, to each other or to the renderer, as passes
/// declare what they read and write. What each stands for, the `FrameContext` members, what some of them
/// point to and the ranges of the frame record, is the one table in `renderer/FrameAudit.cpp`, which
/// strict mode checks every pass's calls against. `rendererSet` is what the renderer sets before any
/// pass runs (the slot, the world, the input, the render size and the view's angles, the options, the
/// settings read at every frame): every pass reads it without declaring it, and no pass may declare it.
///
/// Each field is named once, in this list: the enumeration and `fieldName` are made from it.
#define NIMBREL_FRAME_FIELDS(FIELD)                                                                           \
    FIELD(ownedNearPlane) FIELD(matrices) FIELD(groundStats) FIELD(spaceSunVisibility) FIELD(exposure)        \
    FIELD(diskGain) FIELD(recordBase) FIELD(eyeProbe) FIELD(sunVisible) FIELD(eyeFrame) FIELD(eye) FIELD(sky) \
    FIELD(sunlight) FIELD(volume) FIELD(earth) FIELD(spaceLabels) FIELD(recordBuffers) FIELD(models)          \
    FIELD(encoding) FIELD(groundVertices) FIELD(spaceFrame) FIELD(spaceWeather) FIELD(ground)                 \
    FIELD(skyRenderer) FIELD(ringsHandedOver) FIELD(coma) FIELD(starView) FIELD(drawableSize)                 \
    FIELD(visibilityResults) FIELD(modelVariants) FIELD(rendererSet)

#define NIMBREL_FRAME_FIELD_ENUMERATOR(name) name,
enum class FrameField : std::uint8_t { NIMBREL_FRAME_FIELDS(NIMBREL_FRAME_FIELD_ENUMERATOR) count };
#undef NIMBREL_FRAME_FIELD_ENUMERATOR

/// The field's name in the frame's refusals and the write audit's messages.
constexpr std::string_view fieldName(FrameField field) {
#define NIMBREL_FRAME_FIELD_NAME(name) #name,
    constexpr std::string_view names[] = {NIMBREL_FRAME_FIELDS(NIMBREL_FRAME_FIELD_NAME)};
#undef NIMBREL_FRAME_FIELD_NAME
    const auto i = static_cast<std::size_t>(field);
    return i < std::size(names) ? names[i] : "?";
}

/// A set of fields.
struct FrameFields {
    std::uint64_t bits = 0;

    constexpr FrameFields() = default;
    constexpr FrameFields(std::initializer_list<FrameField> fields) {
        for (const FrameField field : fields) bits |= bit(field);
    }
    constexpr bool has(FrameField field) const { return (bits & bit(field)) != 0; }
    constexpr bool empty() const { return bits == 0; }
    constexpr FrameFields operator&(FrameFields other) const { return from(bits & other.bits); }
    constexpr FrameFields operator|(FrameFields other) const { return from(bits | other.bits); }
    constexpr bool operator==(const FrameFields&) const = default;

private:
    static constexpr std::uint64_t bit(FrameField field) { return std::uint64_t{1} << static_cast<unsigned>(field); }
    static constexpr FrameFields from(std::uint64_t bits) {
        FrameFields fields;
        fields.bits = bits;
        return fields;
    }
};

static_assert(static_cast<unsigned>(FrameField::count) <= 64);

/// What a pass reads and writes in one step of the frame. A pass that adjusts a field reads and writes
/// it.
struct FieldAccess {
    FrameFields reads;
    FrameFields writes;
};

/// The fields the frame's rules let several writers stack, each adjusting what the ones before it left:
/// - the exposure: the record's header sets it, the clouds, the rings, the eye's lift and the hazes
///   multiply their factors into it;
/// - the eye probe: the Earth measures the light, the aurora adds its own;
/// - the eye frame: the eye model works it out, the comets add their light to its background;
/// - the sky and the sunlight: the sky pass fills them, a space frame and the Sun's filters scale the
///   light above any atmosphere, the hazes and the Earth's air dim the Sun and set the sky's extinction.
/// Every other field has one writer.
inline constexpr FrameFields stackedFields{FrameField::exposure, FrameField::eyeProbe, FrameField::eyeFrame,
                                           FrameField::sky, FrameField::sunlight};

} // namespace renderer
