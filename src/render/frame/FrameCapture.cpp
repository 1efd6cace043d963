/*
 * Turns drawn frames into PNG images at preset times. The caller asks due() at the end of a frame
 * and, on a yes, calls encode(), which blits the textures into shared buffers on the frame's own
 * command buffer. Once the GPU is done, the completion handler passes those buffers to a utility
 * queue, where write() compresses, saves and logs them. The list parser at the top supplies the
 * sorted times, and due() walks them with a cursor that never moves back. The background work uses
 * only the buffers and a copy of the folder path, no member of the capture object.
 */
#include "render/frame/FrameCapture.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/draw/PNG.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <utility>

namespace render {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The whole text has to be one finite number: "3.5" gives 3.5, while "3.5s" leaves a character
// over and "inf" is not finite, so both give nullopt.
std::optional<double> number(std::string_view text) {
    // std::from_chars takes a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

/// The BGRA8 pixels of a region of `texture` copied into a new shared buffer; nullptr when the buffer
/// cannot be made.
std::shared_ptr<gpu::Buffer> copyInto(gpu::BlitEncoder& blit, gpu::Device& device,
                                      const std::shared_ptr<gpu::Texture>& texture, std::uint32_t width,
                                      std::uint32_t height) {
    // Widened before the multiplication so that it cannot overflow 32 bits; rows are packed
    // without padding, which is the layout png() reads back.
    const std::size_t row = std::size_t(width) * 4;
    auto buffer = device.makeBuffer(row * height, gpu::StorageMode::shared);
    if (!buffer) return nullptr;
    blit.copyFromTexture(texture, 0, 0, {0, 0, 0}, {width, height, 1}, buffer, 0, row, row * height);
    return buffer;
}

} // namespace

// A gap counts as an item: "3,,2" gives the times 2 and 3 and one empty unusable item.
TimeList readTimeList(std::string_view text) {
    TimeList list;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a further comma the position is npos, and substr then takes all that is left.
        const std::string_view item = trimmed(text.substr(0, comma));
        if (const auto value = number(item); value && std::abs(*value) <= latestTime)
            list.times.push_back(*value);
        else
            list.unusable.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    std::sort(list.times.begin(), list.times.end());
    return list;
}

std::vector<double> parseTimeList(std::string_view text) { return readTimeList(text).times; }

std::vector<double> timeListSetting(std::string_view key, std::string_view fallback) {
    const auto text = render::textSetting(key);
    // Unusable items of the fallback are dropped without a log line; only those of a setting are
    // reported.
    if (!text) return parseTimeList(fallback);
    TimeList list = readTimeList(*text);
    for (const std::string& item : list.unusable)
        platform::Log::system(platform::stringf(
            "the setting %.*s holds \"%s\", which is no time in seconds a run reaches: it is left out",
            static_cast<int>(key.size()), key.data(), item.c_str()));
    // A member of a local is not moved implicitly on return, so the explicit move saves a copy.
    return std::move(list.times);
}

FrameCapture::Config FrameCapture::fromSettings() {
    const auto cache = platform::ProcessInfo::userCachesFolder();
    return {timeListSetting("frameCapture", ""),
            cache.empty() ? std::filesystem::path() : cache / "framecap",
            [] { return platform::wallClock() - data::LaunchClock::processStart(); }};
}

FrameCapture& FrameCapture::shared() {
    // Allocated and never deleted, so no destructor runs on it at process exit.
    static auto* capture = new FrameCapture(fromSettings());
    return *capture;
}

FrameCapture::FrameCapture(Config config) : config_(std::move(config)) {}

// A true result uses up the times it covers, so the caller has to encode at once. With times 2, 3
// and 10 and the clock at 3.4, one call returns true and leaves the cursor on 10.
bool FrameCapture::due() {
    NIMBREL_ASSERT_MAIN_THREAD();
    const auto& times = config_.times;
    if (next_ >= times.size() || times[next_] > config_.clock()) return false;
    while (next_ < times.size() && times[next_] <= config_.clock()) ++next_;
    return true;
}

void FrameCapture::encode(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                          const std::optional<Upscaler::Source>& source) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // The number is spent even if the blit encoder or a buffer cannot be made below, so names may
    // skip a number.
    ++count_;
    // The second capture at 12.6 s is named "c2_t13", followed by the part and size, such as
    // "_src_1280x720".
    const std::string base = platform::stringf("c%d_t%.0f", count_, config_.clock());
    struct Image {
        std::string name;
        std::shared_ptr<gpu::Texture> texture;
        std::uint32_t width, height;
    };
    std::vector<Image> images;
    const auto sized = [&](const char* part, std::uint32_t w, std::uint32_t h) {
        return base + platform::stringf("_%s_%ux%u", part, w, h);
    };
    if (source) {
        // The size comes from the source and not from its texture, because the scene may fill only
        // a region of it.
        images.push_back({sized("src", source->width, source->height), source->texture, source->width, source->height});
        images.push_back({sized("out", drawable->width(), drawable->height()), drawable, drawable->width(), drawable->height()});
    } else {
        // Without an upscaler the drawable is itself the rendered scene, so it takes the "src"
        // name.
        images.push_back({sized("src", drawable->width(), drawable->height()), drawable, drawable->width(), drawable->height()});
    }

    const auto blit = cmd.makeBlitCommandEncoder();
    if (!blit) return;
    std::vector<Entry> entries;
    for (const Image& image : images)
        if (auto buffer = copyInto(*blit, device, image.texture, image.width, image.height))
            entries.push_back({image.name, std::move(buffer), image.width, image.height});
    blit->endEncoding();

    // The handler shares ownership of the buffers, which keeps them alive until the GPU has filled
    // them and write() has read them. Nothing reads their contents earlier.
    cmd.addCompletedHandler([entries = std::move(entries), folder = config_.folder](gpu::CommandBuffer& done) {
        // A frame the GPU failed to draw holds nothing worth saving.
        if (done.status() == gpu::CommandBufferStatus::error) return;
        // Copying the entries again copies shared pointers, not pixels.
        platform::DispatchQueue::global(platform::QualityOfService::utility).async([entries, folder] {
            for (const Entry& entry : entries) write(folder, entry);
        });
    });
}

std::optional<std::vector<std::uint8_t>> FrameCapture::png(const gpu::Buffer& buffer, std::uint32_t width,
                                                           std::uint32_t height) {
    const std::size_t row = std::size_t(width) * 4;
    // The length test keeps the encoder from reading past the end of the buffer: 1280 x 720 needs
    // 5120 * 720 bytes.
    if (!buffer.contents() || buffer.length() < row * height) return std::nullopt;
    return platform::encodePNG(buffer.contents(), width, height, row, platform::PNGPixels::bgra8IgnoringAlpha);
}

std::uint32_t FrameCapture::fnv1a(std::string_view text) {
    std::uint32_t h = 0x811c9dc5u;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would otherwise be sign-extended and alter the
        // upper 24 bits of the hash.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

std::string FrameCapture::base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each started group of three bytes takes four characters: 4 bytes make 2 groups, hence 8
    // characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        // The highest six bits come first: the bytes 77, 97, 110 give the indices 19, 22, 5, 46,
        // that is "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(v >> shift) & 63];
    }
    // One byte left gives two characters and "==", two give three and "=": the byte 77 alone
    // becomes "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::vector<std::string> FrameCapture::lines(std::string_view name, std::string_view text) {
    // Rounded up: 2000 characters make 3 lines of 900, 900 and 200, and an empty text makes none.
    // As 900 is a multiple of 4, each chunk of base64 can be decoded alone.
    const std::size_t n = (text.size() + chunkLength - 1) / chunkLength;
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view chunk = text.substr(i * chunkLength, chunkLength);
        std::string line = platform::stringf("FRAMECAP %.*s %zu/%zu %08x ", static_cast<int>(name.size()), name.data(),
                                             i + 1, n, fnv1a(chunk));
        line.append(chunk);
        out.push_back(std::move(line));
    }
    return out;
}

void FrameCapture::write(const std::filesystem::path& folder, const Entry& entry) {
    const auto data = png(*entry.buffer, entry.width, entry.height);
    if (!data) return;
    // The folder and the file are a convenience; the standard-output lines carry the image anyway.
    if (!folder.empty()) {
        // If the folder cannot be made, opening the file fails too, and a stream that is not open
        // ignores the write, so the lines below still go out.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::ofstream file(folder / (entry.name + ".png"), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    }
    const auto out = lines(entry.name, base64(*data));
    for (const std::string& line : out) platform::Log::out(line);
    platform::Log::system(platform::stringf("FRAMECAP %s %zu bytes in %zu lines", entry.name.c_str(), data->size(),
                                            out.size()));
}

} // namespace render
