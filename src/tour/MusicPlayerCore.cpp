// The music player's core, its work on its queue: starting, pausing, the ticker and its crossfades.

#include "tour/MusicPlayerCore.hpp"

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"

namespace tour {

using Core = MusicPlayer::Core;

void Core::play() {
    wantsSound = true;
    // A new track starts at volume 0, so the fade below begins from silence. There may still be no
    // player afterwards: when silenced, when no track fits or when its file does not open.
    ensurePlayer(0);
    if (!player) return;
    if (!player->isPlaying()) player->play();
    player->setVolume(kVolume, kFadeIn);
}

void Core::startSilently() {
    wantsSound = true;
    ensurePlayer(0);
}

void Core::pause() {
    wantsSound = false;
    if (!player) return;
    player->setVolume(0, kPauseFade);
    // The block owns the core and the player that was current at the request, so both last until
    // the fade is over.
    queue.asyncAfter(kPauseAfter, [self = shared_from_this(), paused = player] {
        // A request for sound in the meantime keeps it playing.
        if (self->wantsSound) return;
        paused->pause();
        // The next request for sound starts the ticker again through `ensurePlayer`.
        self->stopTicker();
    });
}

// `volume` applies only to a newly opened player; one that exists keeps its own.
void Core::ensurePlayer(double volume) {
    if (silenced) return;
    if (!ticker) startTicker();
    if (player) {
        if (!player->isPlaying() && !fading) player->play();
        return;
    }
    const auto track = pick(std::nullopt);
    if (!track) return;
    auto opened = open(*track);
    // `player` stays empty after a failure, so the next request tries again.
    if (!opened) return;
    opened->setVolume(volume);
    opened->play();
    player = std::move(opened);
    started(*track);
    platform::Log::system(platform::stringf("music \"%s\" for %s", track->title.c_str(), world.id.c_str()));
}

void Core::startTicker() {
    ticker = std::make_unique<platform::DispatchTimer>(queue);
    // The core owns the ticker, so a strong reference here would form a cycle and keep both alive.
    ticker->setEventHandler(platform::weakly(weak_from_this(), [](Core& self) { self.tick(); }));
    ticker->schedule(kTick, kTick, kTickLeeway);
    ticker->resume();
}

void Core::stopTicker() {
    if (ticker) ticker->cancel();
    ticker.reset();
}

void Core::tick() {
    if (!wantsSound || fading || !player || !playing || !player->isPlaying()) return;
    // With the fade of 4 s, a track of 180 s gives way on the first tick at 176 s or later.
    const double remaining = player->duration() - player->currentTime();
    const bool suits = MusicTracks::qualifies(*playing, world);
    // A track that no longer suits the world gives way at once, unless its own end is just ahead.
    if (remaining <= kFadeIn || (!suits && remaining > kUnsuitedWait)) crossfade(player, *playing);
}

// `current` is a copy because `player` is replaced below. `currentTrack` refers to `playing`,
// which `started` overwrites, so its id is read before that.
void Core::crossfade(std::shared_ptr<platform::AudioPlayer> current, const Track& currentTrack) {
    const auto track = pick(currentTrack.id);
    // With no other track to play, the current one goes on, and the next tick tries again.
    if (!track) return;
    auto next = open(*track);
    if (!next) return;
    // Until the old player has stopped, this keeps ticks from starting another crossfade and
    // `ensurePlayer` from restarting a player.
    fading = true;
    next->setVolume(0);
    next->play();
    next->setVolume(kVolume, kCrossfade);
    current->setVolume(0, kCrossfade);
    player = std::move(next);
    started(*track);
    platform::Log::system(
        platform::stringf("music crossfade to \"%s\" for %s", track->title.c_str(), world.id.c_str()));
    queue.asyncAfter(kCrossfadeStop, [self = shared_from_this(), old = std::move(current)] {
        old->stop();
        self->fading = false;
    });
}

std::optional<MusicTrack> Core::pick(const std::optional<std::string>& excluded) {
    const auto index = MusicTracks::pick(tracks, world, recent, excluded, environment.random());
    if (!index) return std::nullopt;
    return tracks[*index];
}

std::shared_ptr<platform::AudioPlayer> Core::open(const Track& track) const {
    const auto file = MusicTracks::audioFile(track, environment.resource);
    return file ? environment.audio->open(*file) : nullptr;
}

void Core::started(const Track& track) {
    playing = track;
    // The history is kept in relation to how many tracks suit the current world, and `pick`
    // consults it for the next choice.
    MusicTracks::remember(recent, track.id, MusicTracks::qualifyingCount(tracks, world));
    publish(track);
}

void Core::publish(const Track& track) {
    {
        std::lock_guard guard(nowLock);
        nowTrack = NowPlaying{track.title, track.artist};
    }
    // Posted after the pair is stored and the lock released, so an observer that calls `nowTrack`
    // gets this track or a later one and does not wait on this call.
    platform::DispatchQueue::main().async(
        [] { platform::NotificationCenter::defaultCenter().post(MusicPlayer::trackChanged); });
}

} // namespace tour
