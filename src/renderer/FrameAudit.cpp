#include "renderer/FrameAudit.hpp"

#include "gpu/NBBlockInstance.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/detail/Misuse.hpp"
#include "renderer/FrameContext.hpp"
#include "renderer/FramePrint.hpp"
#include "renderer/MemberCount.hpp"
#include "terrain/ModelRenderer.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace renderer {

namespace {

using Uniforms = gpu::NBFrameUniforms;

/// One row of the table: a field, what it covers, and its fingerprint. A record row covers the bytes
/// [offset, offset + size) of the frame record. A row of what a member points to changes too when the
/// member is pointed elsewhere: a pass that declares the member's field (`via`) may change it.
struct Row {
    FrameField field;
    std::string_view covers;
    std::uint64_t (*print)(const FrameContext&);
    std::size_t offset = 0;
    std::size_t size = 0;
    FrameField via = FrameField::count;
};

template <class... T>
std::uint64_t printOf(const T&... values) {
    FramePrint print;
    (print.add(values), ...);
    return print.value();
}

// ----- The members -----

/// A `FrameContext` member as a row of the field it belongs to.
#define MEMBER(member, field)                                                                                 \
    Row {                                                                                                     \
        FrameField::field, #member, [](const FrameContext& f) { return printOf(f.member); }                   \
    }

/// Every member of the frame but the record, each naming its field. The record (`uniforms`) is covered by
/// the ranges of the record's rows below.
constexpr Row memberRows[] = {
    // What the renderer sets before any pass runs: every pass reads it, none may change it.
    MEMBER(slot, rendererSet), MEMBER(planet, rendererSet), MEMBER(manifest, rendererSet),
    MEMBER(input, rendererSet), MEMBER(terrainWorld, rendererSet), MEMBER(renderSize, rendererSet),
    MEMBER(aspect, rendererSet), MEMBER(pixelAngle, rendererSet), MEMBER(tanHalfFov, rendererSet),
    MEMBER(enhanced, rendererSet), MEMBER(detailTier, rendererSet), MEMBER(debugFlags, rendererSet),
    MEMBER(wireframe, rendererSet), MEMBER(pipelineShaderBits, rendererSet), MEMBER(settings, rendererSet),
    // The drawable's size, which the renderer sets again once the frame has its drawable, and the
    // matrices it works out from the near plane.
    MEMBER(drawableSize, drawableSize), MEMBER(preparedDrawableSize, drawableSize),
    MEMBER(cameraAltitude, matrices), MEMBER(proj, matrices), MEMBER(view, matrices), MEMBER(viewProj, matrices),
    // What the stages hand on.
    MEMBER(ownedNearPlane, ownedNearPlane), MEMBER(nearPlane, matrices), MEMBER(groundStats, groundStats),
    MEMBER(clipmap, ground), MEMBER(groundHeight, ground), MEMBER(diskGain, diskGain),
    MEMBER(eyeProbe, eyeProbe), MEMBER(eyeProbeAwaitsTables, eyeProbe),
    MEMBER(spaceSunVisibility, spaceSunVisibility), MEMBER(spaceLabels, spaceLabels),
    MEMBER(sunVisible, sunVisible), MEMBER(eyeFrame, eyeFrame), MEMBER(eye, eye), MEMBER(volume, volume),
    MEMBER(earth, earth), MEMBER(models, models), MEMBER(skyRenderer, skyRenderer),
    MEMBER(earthEffects, earth), MEMBER(volumeEffects, volume), MEMBER(modelRenderer, models),
    MEMBER(instanceCount, groundVertices), MEMBER(groundVerticesKey, groundVertices),
    MEMBER(groundVertexBuffer, groundVertices),
    // The encoding.
    MEMBER(uniformBuffer, recordBuffers), MEMBER(instanceBuffer, recordBuffers), MEMBER(heights, encoding),
    MEMBER(colours, encoding), MEMBER(pass, encoding), MEMBER(spaceWeather, spaceWeather),
    MEMBER(spaceFrame, spaceFrame), MEMBER(ringsHandedOver, ringsHandedOver), MEMBER(coma, coma),
    MEMBER(starView, starView),
};

constexpr bool namesDiffer(const Row* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            if (rows[i].covers == rows[j].covers) return false;
    return true;
}

static_assert(std::is_aggregate_v<FrameContext>, "the frame's members are counted as an aggregate's");
static_assert(std::size(memberRows) + 1 == memberCount<FrameContext>(),
              "a FrameContext member without a row: name its field in memberRows");
static_assert(namesDiffer(memberRows, std::size(memberRows)), "a FrameContext member with two rows");

// ----- What members point to -----

/// The main pass's attachments, which are the renderer's; the Sun's visibility results the sky's
/// pre-pass hands it; the slot's copy of the record and the blocks the ground copies into its instance
/// buffer; and the terrain pipelines the models' renderer was asked for, whose builds its warmth waits
/// for.
const Row pointeeRows[] = {
    Row{FrameField::encoding, "pass->colorAttachments, depthAttachment",
        [](const FrameContext& f) {
            FramePrint print;
            if (f.pass) {
                print.add(f.pass->colorAttachments);
                print.add(f.pass->depthAttachment);
            }
            return print.value();
        }},
    Row{FrameField::visibilityResults, "pass->visibilityResultBuffer",
        [](const FrameContext& f) { return printOf(f.pass ? f.pass->visibilityResultBuffer : nullptr); }, 0, 0,
        FrameField::encoding},
    Row{FrameField::recordBuffers, "uniformBuffer->contents",
        [](const FrameContext& f) {
            FramePrint print;
            print.contents(f.uniformBuffer, sizeof(Uniforms));
            return print.value();
        }},
    Row{FrameField::groundVertices, "instanceBuffer->contents up to instanceCount",
        [](const FrameContext& f) {
            FramePrint print;
            print.contents(f.instanceBuffer, std::size_t(f.instanceCount) * sizeof(gpu::NBBlockInstance));
            return print.value();
        },
        0, 0, FrameField::recordBuffers},
    Row{FrameField::modelVariants, "modelRenderer->terrainVariantsRequested",
        [](const FrameContext& f) {
            return printOf(f.modelRenderer ? f.modelRenderer->terrainVariantsRequested() : std::uint64_t{0});
        },
        0, 0, FrameField::models},
};
static_assert(memberCount<gpu::RenderPassDescriptor>() == 3, "a member of the main pass without its row");

// ----- The record -----

template <std::size_t Offset, std::size_t Size>
std::uint64_t recordPrint(const FrameContext& f) {
    FramePrint print;
    print.bytes(reinterpret_cast<const unsigned char*>(&f.uniforms) + Offset, Size);
    return print.value();
}

/// A record member (or run of members from `first` up to but not including `end`) as a row of `field`.
#define RECORD(field, first, end, label)                                                                      \
    Row {                                                                                                     \
        FrameField::field, "uniforms." label,                                                                 \
            &recordPrint<offsetof(Uniforms, first), offsetof(Uniforms, end) - offsetof(Uniforms, first)>,   \
            offsetof(Uniforms, first), offsetof(Uniforms, end) - offsetof(Uniforms, first)                    \
    }
#define RECORD_MEMBER(field, member)                                                                          \
    Row {                                                                                                     \
        FrameField::field, "uniforms." #member,                                                               \
            &recordPrint<offsetof(Uniforms, member), sizeof(Uniforms::member)>, offsetof(Uniforms, member),  \
            sizeof(Uniforms::member)                                                                          \
    }
#define TEXTURE_FLAGS_OFFSET (offsetof(Uniforms, clouds) + offsetof(gpu::NBClouds, textureFlags))

const Row recordRows[] = {
    RECORD_MEMBER(exposure, exposure),
    // The record's header, lighting, detail, clouds and layers, but for the exposure, the Sun's colour
    // and the cloud deck's flags of the sky's view.
    RECORD(recordBase, viewProj, exposure, "viewProj .. time"),
    RECORD(recordBase, atmosphereHeight, sunColor, "atmosphereHeight .. fogColor"),
    RECORD(recordBase, _reserved1, clouds, "_reserved1 .. irregular"),
    Row{FrameField::recordBase, "uniforms.clouds before textureFlags",
        &recordPrint<offsetof(Uniforms, clouds), offsetof(gpu::NBClouds, textureFlags)>, offsetof(Uniforms, clouds),
        offsetof(gpu::NBClouds, textureFlags)},
    Row{FrameField::recordBase, "uniforms.clouds after textureFlags, layers",
        &recordPrint<TEXTURE_FLAGS_OFFSET + 4, offsetof(Uniforms, starRotation) - TEXTURE_FLAGS_OFFSET - 4>,
        TEXTURE_FLAGS_OFFSET + 4, offsetof(Uniforms, starRotation) - TEXTURE_FLAGS_OFFSET - 4},
    // The sky: the sky block, the Sun's colour an air tints, the cloud deck's flags of the view.
    RECORD_MEMBER(sky, sunColor),
    Row{FrameField::sky, "uniforms.clouds.textureFlags", &recordPrint<TEXTURE_FLAGS_OFFSET, 4>, TEXTURE_FLAGS_OFFSET,
        4},
    RECORD_MEMBER(sky, starRotation), RECORD_MEMBER(sky, earthRotation), RECORD_MEMBER(sky, earthDisc),
    RECORD_MEMBER(sky, earthSun), RECORD_MEMBER(sky, sun), RECORD_MEMBER(sky, stars),
    RECORD_MEMBER(sky, skyExtinction), RECORD_MEMBER(sky, drawable), RECORD_MEMBER(sky, skyFlags),
    RECORD_MEMBER(sky, angle14Deg), RECORD_MEMBER(sky, earthCloudAlbedo), RECORD_MEMBER(sky, earthMoonTerm),
    RECORD_MEMBER(sky, eyeStarTest), RECORD_MEMBER(sky, eyeGrid),
    // The sunlight: the part of the sky that is the light of the Sun above any air.
    RECORD_MEMBER(sunlight, sunColor), RECORD_MEMBER(sunlight, sun), RECORD_MEMBER(sunlight, earthSun),
    RECORD_MEMBER(sunlight, earthMoonTerm), RECORD_MEMBER(sunlight, drawable),
};

/// What each field stands for: the members, what they point to, the record's ranges.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> all(std::begin(memberRows), std::end(memberRows));
        all.insert(all.end(), std::begin(pointeeRows), std::end(pointeeRows));
        all.insert(all.end(), std::begin(recordRows), std::end(recordRows));
        return all;
    }();
    return rows;
}

bool isRecord(const Row& row) { return row.size > 0; }

/// A changed row is covered by its field, by the field of the member it is reached through, and a record
/// row by a declared field that covers the same bytes.
bool covered(const Row& changed, FrameFields writes) {
    if (writes.has(changed.field)) return true;
    if (changed.via != FrameField::count && writes.has(changed.via)) return true;
    if (!isRecord(changed)) return false;
    for (const Row& row : table())
        if (isRecord(row) && writes.has(row.field) && row.offset <= changed.offset &&
            changed.offset + changed.size <= row.offset + row.size)
            return true;
    return false;
}

} // namespace

bool FrameAudit::strict() { return gpu::detail::strictMisuse(); }

FrameAudit::Prints FrameAudit::take(const FrameContext& frame) {
    Prints prints;
    prints.reserve(table().size());
    for (const Row& row : table()) prints.push_back(row.print(frame));
    return prints;
}

FrameFields FrameAudit::undeclared(const Prints& before, const Prints& after, FrameFields writes) {
    FrameFields fields;
    const auto& rows = table();
    for (std::size_t i = 0; i < rows.size() && i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i] && !covered(rows[i], writes)) fields = fields | FrameFields{rows[i].field};
    return fields;
}

void FrameAudit::check(const Prints& before, const FrameContext& after, FrameFields writes, std::string_view pass,
                       std::string_view stage) {
    const FrameFields changed = undeclared(before, take(after), writes);
    if (changed.empty()) return;
    std::string fields;
    for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i)
        if (changed.has(static_cast<FrameField>(i))) fields += (fields.empty() ? "" : ", ") + std::string(fieldName(static_cast<FrameField>(i)));
    const std::string message = "frame pass " + std::string(pass) + " changed " + fields + " in its " +
                                std::string(stage) + " stage without declaring it";
    platform::Log::system(message);
    std::fprintf(stderr, "Frame audit under NIMBREL_STRICT_GPU=1: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string_view> FrameAudit::rowsOf(FrameField field) {
    std::vector<std::string_view> rows;
    for (const Row& row : table())
        if (row.field == field) rows.push_back(row.covers);
    return rows;
}

} // namespace renderer
