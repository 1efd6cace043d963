/*
 * Plays one audio file through a GStreamer playbin. The `open` factory builds the pipeline,
 * prerolls it to learn the duration and starts the fade timer; after that, callers change the
 * pipeline's state under `lock_`. The end of the stream and errors are noticed by polling: `play`,
 * `pause`, `isPlaying` and `currentTime` read the bus first. Fades follow a ramp over
 * `mediaTime()`, written to the playbin by `setVolume` and then by timer steps until the ramp is
 * finished.
 */
#include "platform/audio/GstAudioPlayer.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

// Upper bound on how long `open` blocks in `preroll` waiting for the file to become playable.
constexpr GstClockTime kPrerollTimeout = 5 * GST_SECOND;
// Seconds between volume steps: a fade of one second gets about 50 of them.
constexpr double kFadeStep = 0.02;
constexpr guint kAudioOnly = 0x2; // playbin's "audio" flag: no video or subtitle branches

/// A missing plugin is a property of the installation, not of one file: said once per process.
void logMissingPlugin(const char* what) {
    static std::atomic<bool> logged{false};
    // The exchange lets one thread through when several fail together. The flag is shared by all
    // plugins, so a second, different missing plugin is not logged.
    if (logged.exchange(true)) return;
    Log::system(stringf("audio: a GStreamer plugin is missing (%s); the music stays silent", what));
}

// Error codes are unique only within their domain, so both are compared.
bool isMissingPlugin(const GError* error) {
    return (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) ||
           (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND);
}

/// Empties the bus after a failed preroll; a missing decoder or demuxer is logged.
void reportPrerollErrors(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error && isMissingPlugin(error)) logMissingPlugin(error->message);
        if (error) g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

// Falls back to the fakesink when the device sink cannot be created. The result is a floating
// reference, or null when neither element exists; the caller has to hand it to an owner or sink
// it.
GstElement* makeSink(bool toDevice) {
    GstElement* sink = toDevice ? gst_element_factory_make("autoaudiosink", nullptr) : nullptr;
    if (sink) return sink;
    // The null output consumes samples at the clock's pace, so the track runs in real time.
    sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

} // namespace

std::shared_ptr<GstAudioPlayer> GstAudioPlayer::open(const std::filesystem::path& file, bool toDevice) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        logMissingPlugin("playbin");
        return nullptr;
    }
    // Turns the floating reference into an owned one, which the destructor gives back. The player
    // is created right after, so the early returns below release the playbin through it.
    gst_object_ref_sink(playbin);
    std::shared_ptr<GstAudioPlayer> player(new GstAudioPlayer(playbin));
    GstElement* sink = makeSink(toDevice);
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    if (!sink || !uri) {
        // No playbin has adopted the sink yet: sinking the floating reference and dropping it
        // frees the element.
        if (sink) gst_object_unref(gst_object_ref_sink(sink));
        g_free(uri);
        return nullptr;
    }
    // The playbin takes over the floating sink here. The arguments are variadic, so the volume
    // must be written as a double and the list must end with nullptr.
    g_object_set(playbin, "audio-sink", sink, "flags", kAudioOnly, "uri", uri, "volume", 1.0, nullptr);
    g_free(uri);
    if (!player->preroll()) return nullptr;
    // Needs the `shared_ptr` to exist already: `weak_from_this` would be empty inside the
    // constructor.
    player->startFadeTimer();
    return player;
}

GstAudioPlayer::GstAudioPlayer(GstElement* pipeline) : pipeline_(pipeline) {}

GstAudioPlayer::~GstAudioPlayer() {
    // First the fades: cancelling waits for a fade step in progress, which may use the pipeline.
    fadeTimer_.reset();
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
}

bool GstAudioPlayer::preroll() {
    const GstStateChangeReturn change = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    // The change to PAUSED usually completes asynchronously, so its result only rules out
    // immediate failure; `gst_element_get_state` then blocks until the preroll is done or the
    // timeout passes.
    const bool ready = change != GST_STATE_CHANGE_FAILURE &&
                       gst_element_get_state(pipeline_, nullptr, nullptr, kPrerollTimeout) == GST_STATE_CHANGE_SUCCESS;
    if (!ready) {
        reportPrerollErrors(pipeline_);
        return false;
    }
    gint audioStreams = 0;
    g_object_get(pipeline_, "n-audio", &audioStreams, nullptr);
    gint64 nanoseconds = 0;
    // A file without an audio stream, or whose length is unknown or zero, counts as not playable.
    if (audioStreams < 1 || !gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &nanoseconds) || nanoseconds <= 0)
        return false;
    // From nanoseconds to seconds: 2,500,000,000 becomes 2.5.
    duration_ = static_cast<double>(nanoseconds) / GST_SECOND;
    return true;
}

void GstAudioPlayer::startFadeTimer() {
    static const DispatchQueue fades("nimbrel.audio-fades", QualityOfService::utility);
    fadeTimer_ = std::make_unique<DispatchTimer>(fades);
    // The handler holds the player weakly; a strong reference would form a cycle, since the player
    // owns the timer.
    fadeTimer_->setEventHandler(weakly(weak_from_this(), [](GstAudioPlayer& player) { player.applyVolume(); }));
    fadeTimer_->schedule(kFadeStep, kFadeStep, kFadeStep / 4);
}

// One fade step. The volume is written before the check for the end, so the last step sets the
// exact target. Holding the lock across both keeps a new fade from `setVolume` from being
// suspended right after it resumed the timer.
void GstAudioPlayer::applyVolume() {
    std::lock_guard guard(lock_);
    const double now = mediaTime();
    g_object_set(pipeline_, "volume", ramp_.value(now), nullptr);
    if (ramp_.finished(now)) fadeTimer_->suspend();
}

void GstAudioPlayer::readBusLocked() {
    GstBus* bus = gst_element_get_bus(pipeline_);
    const auto ends = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    // Other messages are dropped on the way, so that the bus never fills up.
    while (GstMessage* message = gst_bus_pop_filtered(bus, ends)) {
        playing_ = false;
        // The pipeline still stands at its end: `play` must seek back first, and until then
        // `currentTime` reports 0.
        rewind_ = true;
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

void GstAudioPlayer::play() {
    std::lock_guard guard(lock_);
    // Picks up an end that nobody has polled yet, so that this call rewinds instead of resuming at
    // the end of the track.
    readBusLocked();
    if (rewind_) {
        gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
        rewind_ = false;
    }
    playing_ = gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void GstAudioPlayer::pause() {
    std::lock_guard guard(lock_);
    readBusLocked();
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    playing_ = false;
}

void GstAudioPlayer::stop() {
    std::lock_guard guard(lock_);
    // READY lets go of the stream; the next play starts from the beginning.
    gst_element_set_state(pipeline_, GST_STATE_READY);
    playing_ = false;
    // Leaving READY starts the stream from the beginning anyway, so no seek is needed.
    rewind_ = false;
}

bool GstAudioPlayer::isPlaying() {
    std::lock_guard guard(lock_);
    readBusLocked();
    return playing_;
}

double GstAudioPlayer::duration() { return duration_.value_or(0); }

double GstAudioPlayer::currentTime() {
    std::lock_guard guard(lock_);
    readBusLocked();
    gint64 nanoseconds = 0;
    if (rewind_ || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &nanoseconds) || nanoseconds < 0) return 0;
    return static_cast<double>(nanoseconds) / GST_SECOND;
}

// Computed from the ramp, not read from the pipeline, so it is exact between two fade steps.
double GstAudioPlayer::volume() const {
    std::lock_guard guard(lock_);
    return ramp_.value(mediaTime());
}

void GstAudioPlayer::setVolume(double volume, double fadeSeconds) {
    std::lock_guard guard(lock_);
    const double now = mediaTime();
    // The new ramp starts at the old one's present value, so interrupting a fade causes no jump: a
    // fade from 1 to 0 reversed halfway continues from 0.5.
    ramp_ = VolumeRamp::toward(ramp_, std::clamp(volume, 0.0, 1.0), now, fadeSeconds);
    g_object_set(pipeline_, "volume", ramp_.value(now), nullptr);
    // With a fade time of 0 the ramp is finished at once; the write above has already set the
    // target and the timer is not needed.
    if (!ramp_.finished(now)) fadeTimer_->resume();
}

} // namespace platform
