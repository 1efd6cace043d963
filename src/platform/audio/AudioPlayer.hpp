#pragma once

#include <filesystem>
#include <memory>

namespace platform {

/// One audio file, opened and ready to play once from its start. Volume fades are linear over media
/// time. A player is used from one queue at a time; its fades run on their own.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    /// Starts, or resumes where `pause` left it; after the end (or `stop`) it plays from the start.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    /// False once paused, stopped, at the end, or after a playback error.
    virtual bool isPlaying() = 0;
    /// Length and position in seconds.
    virtual double duration() = 0;
    virtual double currentTime() = 0;

    /// The volume now, 0 to 1, within a fade as far as it has come.
    virtual double volume() const = 0;
    /// Fades linearly from the volume now to `volume` over `fadeSeconds` (0: at once).
    virtual void setVolume(double volume, double fadeSeconds = 0) = 0;
};

/// Makes players.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    /// A player of the audio file at `file`, or nullptr when it cannot be played (missing, not audio,
    /// broken, no decoder).
    virtual std::shared_ptr<AudioPlayer> open(const std::filesystem::path& file) = 0;

    /// The process's backend (GStreamer): the default audio output, or a null output that keeps time
    /// when no audio device can be opened or `preferNullOutput(true)` came first.
    static std::shared_ptr<AudioBackend> system();
    /// Headless runs play to the null output; call before the first `system()`.
    static void preferNullOutput(bool on);
};

} // namespace platform
