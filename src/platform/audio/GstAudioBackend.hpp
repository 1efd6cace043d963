#pragma once

#include "platform/audio/AudioPlayer.hpp"

#include <mutex>

namespace platform {

/// Players over GStreamer's playbin. Without a usable audio device (or with `Output::null`) players
/// play to a null sink that still runs in real time, so positions, ends and fades behave the same.
/// A GStreamer plugin that is missing (playbin itself, a demuxer or a decoder) is logged once per
/// process; the file then simply does not open.
class GstAudioBackend final : public AudioBackend {
public:
    enum class Output { device, null };

    explicit GstAudioBackend(Output output);

    std::shared_ptr<AudioPlayer> open(const std::filesystem::path& file) override;

private:
    bool useDevice();

    Output output_;
    std::once_flag probed_;
    bool deviceUsable_ = false;
};

} // namespace platform
