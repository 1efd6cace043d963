#pragma once

#include "platform/gpu/Forward.hpp"
#include "render/frame/Upscaler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render {

/// A list of seconds as given: the times it holds and the items that hold none.
struct TimeList {
    /// Ascending.
    std::vector<double> times;
    /// Each item, trimmed, that is not a number or lies more than `latestTime` seconds away, in the
    /// order given.
    std::vector<std::string> unusable;
};

/// The latest time a list may name: a run never reaches a later one, so such a time is a typo.
inline constexpr double latestTime = 365.0 * 86400.0;

/// The seconds of a comma-separated list ("3, 3.5, x, 2"): items trimmed of white space, the times
/// sorted ascending, the items that are no time (not a finite number, or more than `latestTime` either
/// way) kept aside.
TimeList readTimeList(std::string_view text);
/// The times alone of `readTimeList`.
std::vector<double> parseTimeList(std::string_view text);
/// The times of the text setting `key`, `fallback` when it is absent; each item that is no time is
/// named once in the log, as left out.
std::vector<double> timeListSetting(std::string_view key, std::string_view fallback);

/// Saves frames as PNG images at given times since process start, for a harness without a screen:
/// each image goes to the user's caches folder under "framecap" and to standard output as base64 lines
/// ("FRAMECAP <name> <i>/<n> <FNV-1a of the chunk> <chunk>") from which it can be rebuilt. When the
/// frame was upscaled, the render-size scene is saved too, before the upscale pass. The images are
/// copied by the frame's command buffer; encoding and file work run on a utility queue once the GPU
/// has finished the frame.
///
/// Main thread only, except the static helpers.
class FrameCapture {
public:
    struct Config {
        /// Seconds since process start, ascending.
        std::vector<double> times;
        /// Where the images are written.
        std::filesystem::path folder;
        /// The seconds since process start now.
        std::function<double()> clock;
    };

    /// The configuration the settings give: the times of `frameCapture` (none when absent), the folder
    /// "framecap" in the user's caches folder, the seconds since the process started.
    static Config fromSettings();
    /// The process's captures, configured from the settings on first use.
    static FrameCapture& shared();

    explicit FrameCapture(Config config);

    /// Whether a capture is due at the end of this frame. Every capture time already reached is
    /// consumed together, so that frames late for several times take one capture.
    bool due();
    /// Encodes one capture into `cmd`: the drawable's texture and, with a source, first the scene
    /// region of the source. An image whose buffer cannot be made is left out.
    void encode(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                const std::optional<Upscaler::Source>& source);

    /// Whether any capture time was given.
    bool requested() const { return !config_.times.empty(); }
    /// Captures taken so far (the names count from c1).
    int count() const { return count_; }

    /// The PNG of a buffer of `width` x `height` BGRA8 pixels (the fourth byte ignored); nullopt when it
    /// cannot be made.
    static std::optional<std::vector<std::uint8_t>> png(const gpu::Buffer& buffer, std::uint32_t width,
                                                        std::uint32_t height);
    /// The FNV-1a 32-bit hash of the text's bytes.
    static std::uint32_t fnv1a(std::string_view text);
    /// Standard base64 with padding, no line breaks.
    static std::string base64(const std::vector<std::uint8_t>& bytes);
    /// Characters of base64 text per standard-output line.
    static constexpr std::size_t chunkLength = 900;
    /// The standard-output lines of one image: the text in chunks of `chunkLength` characters.
    static std::vector<std::string> lines(std::string_view name, std::string_view text);

    /// One image of a capture: its name, the buffer the frame copies it into, its size.
    struct Entry {
        std::string name;
        std::shared_ptr<gpu::Buffer> buffer;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    /// The file and standard-output step of one image (any thread).
    static void write(const std::filesystem::path& folder, const Entry& entry);

private:
    Config config_;
    std::size_t next_ = 0;
    int count_ = 0;
};

} // namespace render
