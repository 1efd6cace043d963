/*
 * The calling side of the music player: each request is passed as a block to the core's serial
 * queue, where the playing state is changed without a lock. The blocks share ownership of the
 * core, so it outlives the player until they have run. Two answers come back directly: whether
 * tracks were found, through a future, and the current track, under a lock.
 */
#include "tour/MusicPlayer.hpp"

#include "tour/MusicPlayerCore.hpp"

#include "data/AppBundle.hpp"
#include "data/decoders/SafePath.hpp"

#include <random>

namespace tour {

namespace {

MusicPlayer::Environment appEnvironment() {
    // Shared, because a std::function may be copied and the copies should draw from one sequence.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return {
        [](const std::string& name) -> std::optional<std::filesystem::path> {
            const auto folder = data::AppBundle::resources().resourceURL;
            auto file = folder ? data::safeJoin(*folder, name) : std::nullopt;
            // With an error code the file test reports a failure as "not a file" instead of
            // throwing.
            std::error_code error;
            if (!file || !std::filesystem::is_regular_file(*file, error)) return std::nullopt;
            return file;
        },
        platform::AudioBackend::system(),
        [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); },
    };
}

} // namespace

MusicPlayer::Core::Core(Environment environment_) : environment(std::move(environment_)) {}

void MusicPlayer::Core::load(std::promise<bool>& done) {
    tracks = MusicTracks::load(environment.resource);
    // Set for an empty list too, otherwise `hasTracks` would wait forever.
    done.set_value(!tracks.empty());
}

MusicPlayer::MusicPlayer() : MusicPlayer(appEnvironment()) {}

MusicPlayer::MusicPlayer(Environment environment)
    : core_(std::make_shared<Core>(std::move(environment))), silenced(core_->silenced) {
    auto done = std::make_shared<std::promise<bool>>();
    // Stored before the load is queued; a shared future can be read again and again.
    core_->loaded = done->get_future().share();
    // The list is read on the queue, ahead of every request, so the caller's thread reads no file.
    core_->queue.async([core = core_, done] { core->load(*done); });
}

MusicPlayer::~MusicPlayer() {
    // No new track starts without an owner; fades and pauses already under way run to their end.
    core_->queue.async([core = core_] { core->stopTicker(); });
}

bool MusicPlayer::hasTracks() const { return core_->loaded.get(); }

void MusicPlayer::setWorld(const std::string& id, const std::string& group) {
    // Only stores the world; the music changes when a later tick finds that the track no longer
    // suits.
    core_->queue.async([core = core_, world = MusicWorld{id, group}] { core->world = world; });
}

void MusicPlayer::play() {
    core_->queue.async([core = core_] { core->play(); });
}

void MusicPlayer::startSilently() {
    core_->queue.async([core = core_] { core->startSilently(); });
}

void MusicPlayer::pause() {
    core_->queue.async([core = core_] { core->pause(); });
}

std::optional<MusicPlayer::NowPlaying> MusicPlayer::nowTrack() const {
    std::lock_guard guard(core_->nowLock);
    return core_->nowTrack;
}

void MusicPlayer::drain() const {
    // The empty block runs behind those already queued. Delayed blocks, such as the one that ends
    // a fade, are not waited for.
    core_->queue.sync([] {});
}

} // namespace tour
