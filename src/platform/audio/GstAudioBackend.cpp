#include "platform/audio/GstAudioBackend.hpp"

#include "platform/audio/GstAudioPlayer.hpp"

#include <gst/gst.h>

namespace platform {

namespace {

void initGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

/// Whether the automatic audio sink reaches a device: it opens it on the way to READY.
bool deviceOpens() {
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!sink) return false;
    gst_object_ref_sink(sink);
    const bool opens = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return opens;
}

} // namespace

GstAudioBackend::GstAudioBackend(Output output) : output_(output) {}

bool GstAudioBackend::useDevice() {
    if (output_ == Output::null) return false;
    std::call_once(probed_, [this] { deviceUsable_ = deviceOpens(); });
    return deviceUsable_;
}

std::shared_ptr<AudioPlayer> GstAudioBackend::open(const std::filesystem::path& file) {
    // GStreamer starts with the first file, on the caller's queue: its plugin scan is no start-up cost.
    initGstreamer();
    return GstAudioPlayer::open(file, useDevice());
}

} // namespace platform
