#pragma once

#include "platform/audio/AudioPlayer.hpp"
#include "platform/audio/VolumeRamp.hpp"
#include "platform/dispatch/DispatchTimer.hpp"

#include <memory>
#include <mutex>
#include <optional>

struct _GstElement;

namespace platform {

/// One file in a playbin of its own (see `GstAudioBackend`).
class GstAudioPlayer final : public AudioPlayer, public std::enable_shared_from_this<GstAudioPlayer> {
public:
    /// Prerolls `file`; nullptr when it does not become playable audio.
    static std::shared_ptr<GstAudioPlayer> open(const std::filesystem::path& file, bool toDevice);
    ~GstAudioPlayer() override;
    GstAudioPlayer(const GstAudioPlayer&) = delete;
    GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

    void play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() override;
    double duration() override;
    double currentTime() override;
    double volume() const override;
    void setVolume(double volume, double fadeSeconds) override;

private:
    explicit GstAudioPlayer(_GstElement* pipeline);
    bool preroll();
    void startFadeTimer();
    void applyVolume();
    /// Reads the bus: the end of the stream and errors stop playing.
    void readBusLocked();

    _GstElement* pipeline_;
    mutable std::mutex lock_; // guards the fields below and the pipeline's state changes
    VolumeRamp ramp_ = VolumeRamp::constant(1);
    bool playing_ = false;
    bool rewind_ = false;
    std::optional<double> duration_;
    std::unique_ptr<DispatchTimer> fadeTimer_;
};

} // namespace platform
