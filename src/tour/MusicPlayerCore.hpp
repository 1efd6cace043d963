#pragma once

// The state of a `MusicPlayer`, shared by its source files. Everything but `nowTrack` lives on `queue`.

#include "tour/MusicPlayer.hpp"

#include "platform/audio/AudioPlayer.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"

#include <future>
#include <mutex>
#include <vector>

namespace tour {

struct MusicPlayer::Core : std::enable_shared_from_this<MusicPlayer::Core> {
    static constexpr double kVolume = 0.6;
    static constexpr double kFadeIn = 4;            // also the remaining time at which the next track comes in
    static constexpr double kUnsuitedWait = 4.5;    // a track that no longer suits waits out this last stretch
    static constexpr double kCrossfade = 3.5;
    static constexpr double kCrossfadeStop = 3.8;
    static constexpr double kPauseFade = 1.5;
    static constexpr double kPauseAfter = 1.6;
    static constexpr double kTick = 1;
    static constexpr double kTickLeeway = 0.2;

    explicit Core(Environment environment);

    platform::DispatchQueue queue{"nimbrel.music", platform::QualityOfService::utility};
    Environment environment;
    std::vector<Track> tracks;
    std::shared_future<bool> loaded; // true once tracks were read and some can play
    std::shared_ptr<platform::AudioPlayer> player;
    std::optional<Track> playing;
    MusicWorld world;
    bool wantsSound = false;
    bool fading = false;
    std::vector<std::string> recent;
    std::unique_ptr<platform::DispatchTimer> ticker;
    mutable std::mutex nowLock; // guards nowTrack
    std::optional<NowPlaying> nowTrack;
    std::atomic<bool> silenced{false};

    void load(std::promise<bool>& done);
    void play();
    void startSilently();
    void pause();
    void ensurePlayer(double volume);
    void startTicker();
    void stopTicker();
    void tick();
    void crossfade(std::shared_ptr<platform::AudioPlayer> current, const Track& currentTrack);
    std::optional<Track> pick(const std::optional<std::string>& excluded);
    std::shared_ptr<platform::AudioPlayer> open(const Track& track) const;
    void started(const Track& track);
    void publish(const Track& track);
};

} // namespace tour
