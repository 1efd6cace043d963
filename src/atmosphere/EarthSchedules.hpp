#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace atmosphere {

/// Whether two sky-view keys (28 floats) name the same picture: the camera altitude within 0.5 % of
/// the new value (at least 10 m), the directions (Sun, Moon, pole) within `dirTol`, every other
/// element within a millionth of the new value. Keys of other lengths differ; two empty keys agree.
bool sameSkyViewKey(const std::vector<float>& newKey, const std::vector<float>& oldKey, float dirTol);

/// One frame's work on the sky-view table.
struct SkyViewStep {
    enum class Kind { none, whole, rescale, band };
    Kind kind = Kind::none;
    int firstRow = 0;
    int lastRow = -1;
    /// Rescale: new scale / old scale.
    float ratio = 1;
    /// Rescale: the rescale starts a new march at row 0.
    bool reMarch = false;
    /// Band: the rebuild completes with this band, and front and back change places.
    bool completes = false;
};

/// When and how the 256 x 192 sky-view table is rebuilt: whole at first (and without a rescale
/// kernel), rescaled from the front into the back when the exposure scale changes, and otherwise in
/// bands into the back table, swapped in whole when the last band is done. The table's work is
/// planned first and the bookkeeping applied only once that work has been encoded.
class SkyViewSchedule {
public:
    static constexpr int rows = 192;

    SkyViewStep plan(const std::vector<float>& key, float scale, bool canRescale, int bands, float dirTol) const;
    void apply(const SkyViewStep& step, const std::vector<float>& key, float scale);
    /// New tables: nothing is known of their content.
    void reset() {
        key.clear();
        pending.reset();
        siteMarched = false;
    }
    /// A site starts: the table is marched again from its first row for the site's view, while the
    /// front keeps the picture it has until that march is done.
    void siteStarts() {
        pending = 0;
        siteMarched = false;
    }
    /// Whether the front holds the site's sky as it stays: marched whole since the site started, and
    /// not rescaled since by more than the exposure a re-march is due at.
    bool current() const { return siteMarched && !farRescaled; }

    std::vector<float> key;
    std::optional<int> pending;
    float frontScale = 0;
    float marchScale = 0;
    bool siteMarched = false;
    bool farRescaled = false;
};

/// What the aerial-perspective volume was computed for.
struct AerialKey {
    double h = 0;                 // camera altitude, metres
    glm::dvec3 sun{0.0};          // unit, east-north-up
    glm::dvec4 moon{0.0};         // direction and relative brightness
    std::uint32_t flags = 0;      // the record's flags masked with 0xa60
    std::vector<float> atmosphere;
};

/// Whether `a` (new) differs from `b` (old) beyond the big (whole rebuild) or small (banded rebuild)
/// limits.
bool aerialDiffers(const AerialKey& a, const AerialKey& b, bool big);

struct AerialStep {
    enum class Kind { none, whole, band };
    Kind kind = Kind::none;
    int firstRow = 0;
    int lastRow = -1;
    /// The exposure scale the dispatched rows are computed at.
    float scale = 1;
    /// The key the rows are computed for.
    AerialKey key;
    /// Front and back change places after this dispatch.
    bool completes = false;
};

/// When the 128 x 96 x 32 aerial-perspective volume is rebuilt: whole on the first frame or a big
/// change, in bands on a small change or an exposure scale off by more than a hundredfold.
class AerialSchedule {
public:
    static constexpr int rows = 96;

    AerialStep plan(const AerialKey& key, float scale, int bands) const;
    void apply(const AerialStep& step);

    struct Pending {
        int row = 0;
        AerialKey key;
        float scale = 1;
    };
    std::optional<AerialKey> frontKey;
    float frontScale = 0;
    std::optional<Pending> pending;
};

} // namespace atmosphere
