/*
 * Holds the process's one audio backend and the flag that picks its output.
 */
#include "platform/audio/AudioPlayer.hpp"

#include "platform/audio/GstAudioBackend.hpp"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> nullOutputPreferred{false};
}

std::shared_ptr<AudioBackend> AudioBackend::system() {
    // The flag is read once, when the backend is first built; later changes have no effect.
    static const std::shared_ptr<AudioBackend> backend = std::make_shared<GstAudioBackend>(
        nullOutputPreferred.load() ? GstAudioBackend::Output::null : GstAudioBackend::Output::device);
    return backend;
}

void AudioBackend::preferNullOutput(bool on) { nullOutputPreferred = on; }

} // namespace platform
