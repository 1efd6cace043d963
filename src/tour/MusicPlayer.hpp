#pragma once

#include "tour/MusicTracks.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class AudioBackend;
}

namespace tour {

/// The tour's background music: tracks that suit the world on screen, started silently under the
/// launch cover or with a fade, crossfaded into another fitting track a few seconds before the current
/// one ends or soon after the world changes, faded out and paused when the tour is held or ends.
///
/// Every request returns at once and runs, in call order, on the serial queue "nimbrel.music", which
/// owns all the player's state together with its one-second ticker; only the now-playing pair has a
/// lock of its own. Any thread may call.
class MusicPlayer {
public:
    using Track = MusicTrack;

    /// Posted to the default notification centre, from the main queue and with no object, whenever a
    /// track starts.
    static constexpr const char* trackChanged = "NimbrelMusicTrackChanged";

    /// What the player plays from: the companion app's resources, the audio output and the random
    /// numbers in [0, 1) of its track choice.
    struct Environment {
        ResourceLookup resource;
        std::shared_ptr<platform::AudioBackend> audio;
        std::function<double()> random;
    };

    struct NowPlaying {
        std::string title;
        std::string artist;
    };

    /// The companion app's tracks (`AppBundle.resources`), the system's audio output.
    MusicPlayer();
    explicit MusicPlayer(Environment environment);
    ~MusicPlayer();
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    /// Whether any track can play (waits for the track list to be read).
    bool hasTracks() const;

    /// The world whose tracks qualify; the ticker follows a change.
    void setWorld(const std::string& id, const std::string& group);
    /// Wants sound, makes sure a track plays, and fades it to the playing volume over 4 s.
    void play();
    void fadeIn() { play(); }
    /// Wants sound and makes sure a track plays, at volume 0 when it starts (under the launch cover).
    void startSilently();
    /// Stops wanting sound: fades out over 1.5 s and pauses 1.6 s after the request unless sound is
    /// wanted again by then.
    void pause();

    /// The last track that started, none before the first.
    std::optional<NowPlaying> nowTrack() const;

    /// Waits until every request made so far has run (for tests).
    void drain() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;

public:
    /// Set by the tour host before the first request on views that must stay quiet: no player is ever
    /// made, no ticker runs, nothing is logged.
    std::atomic<bool>& silenced;
};

} // namespace tour
