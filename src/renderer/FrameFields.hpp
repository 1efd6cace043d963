#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace render {

/// The fields of the `FrameContext` that passes hand on, to each other or to the renderer, as passes
/// declare what they read and write. What the renderer sets before any pass runs (the world, the input,
/// the sizes, the options) every pass may read; it is not listed.
enum class FrameField : std::uint8_t {
    ownedNearPlane,     // the near plane a pass owns
    matrices,           // the near plane, the camera's altitude, the projection and view matrices
    groundStats,        // the clipmap's statistics
    spaceSunVisibility, // the Sun's visibility a space frame computes
    exposure,           // the record's exposure
    diskGain,           // the giant's disc gain
    recordBase,         // the rest of the record's header, its lighting, detail, clouds and layers
    eyeProbe,           // the light an earlier frame measured
    sunVisible,         // the visible fraction of the Sun
    eyeFrame,           // the eye model's result while passes adjust it
    eye,                // the eye model's result passes draw with
    sky,                // the record's sky: the Sun, the stars, their flags and the sky's extinction
    sunlight,           // the Sun's light in the record above any atmosphere (complete before an air dims it)
    volume,             // the frame of the hazes and plumes
    earth,              // the frame of the Earth's atmosphere
    spaceLabels,        // the label anchors a space frame projected
    recordBuffers,      // the record in the slot's buffer, and the slot's instance buffer
    models,             // whether the models draw on this frame's ground
    encoding,           // the layer textures, the main pass and the drawable's size the encoding sees
    groundVertices,     // the ground's instance count and the key of its precomputed vertices
    spaceFrame,         // the space frame handed to the space passes
    spaceWeather,       // the flags of what the space weather's pre-pass drew
    ground,             // the clipmap and the ground height under the camera
    skyBodies,          // the sky bodies' renderer the ground, the sky and space frames draw the bodies with
    ringsHandedOver,    // the rings draw the near part of the giant's rings
    coma,               // the mesh body wants its coma's sky
    starView,           // the Sun world's view of the frame
    count
};

std::string_view fieldName(FrameField field);

/// A set of fields.
struct FrameFields {
    std::uint32_t bits = 0;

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
    static constexpr std::uint32_t bit(FrameField field) { return 1u << static_cast<unsigned>(field); }
    static constexpr FrameFields from(std::uint32_t bits) {
        FrameFields fields;
        fields.bits = bits;
        return fields;
    }
};

static_assert(static_cast<unsigned>(FrameField::count) <= 32);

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
/// - the sky and the sunlight: the sky bodies fill them, a space frame and the Sun's filters scale the
///   light above any atmosphere, the hazes and the Earth's air dim the Sun and set the sky's extinction.
/// Every other field has one writer.
inline constexpr FrameFields stackedFields{FrameField::exposure, FrameField::eyeProbe, FrameField::eyeFrame,
                                           FrameField::sky, FrameField::sunlight};

} // namespace render
