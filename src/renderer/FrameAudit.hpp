#pragma once

#include "renderer/FrameFields.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace renderer {

struct FrameContext;

/// The write audit of strict mode. One table says what each `FrameField` stands for: the `FrameContext`
/// members (every one of them, which the build checks), what some of them point to and the ranges of
/// the frame record it covers. Around every call of a pass the pass list takes the fingerprints of every
/// row before and after; a row that changed and that no field the pass declared writing covers aborts
/// the process, naming the pass, the stage and the field.
class FrameAudit {
public:
    /// Whether passes are audited: in strict mode (`NIMBREL_STRICT_GPU=1`, which every test runs with),
    /// read at each stage of a frame.
    static bool strict();

    /// The fingerprints of the table's rows in one state of a frame.
    using Prints = std::vector<std::uint64_t>;
    static Prints take(const FrameContext& frame);

    /// The fields whose rows differ between `before` and `after` without a field of `writes` covering
    /// them (a record range counts as covered when a declared field covers the same range).
    static FrameFields undeclared(const Prints& before, const Prints& after, FrameFields writes);

    /// Aborts, naming the pass, the stage and the fields, when `after` holds changes the pass did not
    /// declare.
    static void check(const Prints& before, const FrameContext& after, FrameFields writes, std::string_view pass,
                      std::string_view stage);

    /// What the rows of a field cover as the table names them (a member by its name, a record member as
    /// "uniforms." and its name), for diagnostics and tests.
    static std::vector<std::string_view> rowsOf(FrameField field);
};

} // namespace renderer
