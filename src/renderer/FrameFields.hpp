#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace renderer {

/// The fields of the `FrameContext` that passes hand on, to each other or to the renderer, as passes
/// declare what they read and write. What each stands for, the `FrameContext` members, what some of them
/// point to and the ranges of the frame record, is the one table in `renderer/FrameAudit.cpp`, which
/// strict mode checks every pass's calls against. `rendererSet` is what the renderer sets before any
/// pass runs (the slot, the world, the input, the render size and the view's angles, the options, the
/// settings read at every frame): every pass reads it without declaring it, and no pass may declare it.
enum class FrameField : std::uint8_t {
    ownedNearPlane, matrices, groundStats, spaceSunVisibility, exposure, diskGain, recordBase, eyeProbe,
    sunVisible, eyeFrame, eye, sky, sunlight, volume, earth, spaceLabels, recordBuffers, models, encoding,
    groundVertices, spaceFrame, spaceWeather, ground, skyRenderer, ringsHandedOver, coma, starView,
    drawableSize, visibilityResults, modelVariants, rendererSet,
    count
};

std::string_view fieldName(FrameField field);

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
