// The sample music: three soft chords of a few seconds, each encoded once to AAC in an MP4 container
// through GStreamer, and the track list that names them.

#include "SampleRootWriters.hpp"

#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// GLib and GStreamer keep a few allocations for the life of the process; the sanitizer builds run this
// generator too, and those are not its leaks.
extern "C" const char* __lsan_default_suppressions() {
    // Each line is a pattern matched against the frames of a leak's stack. The sanitizer finds
    // both hooks by their exact names, hence the C linkage.
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}
// Keeps the list of matched suppressions out of the generator's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace sample {

namespace {

struct SampleTrack {
    // Serves as the file's stem on disk and as both "id" and "file" in the track list.
    const char* id;
    const char* title;
    std::vector<const char*> worlds;
    int seconds;
    // Each frequency becomes a sine source of its own in the pipeline.
    std::vector<double> chord; // Hz
};

const std::vector<SampleTrack>& sampleTracks() {
    static const std::vector<SampleTrack> tracks = {
        {"blue-hour", "Blue Hour", {"earth", "venus"}, 9, {220.0, 277.18, 329.63}},
        {"quiet-moons", "Quiet Moons", {"group:Moons"}, 8, {196.0, 246.94, 293.66}},
        {"open-sky", "Open Sky", {"all"}, 8, {174.61, 220.0, 261.63}},
    };
    return tracks;
}

constexpr int kRate = 44100;
constexpr int kSamplesPerBuffer = 1050; // 42 buffers a second

std::string pipelineText(const SampleTrack& track, const std::filesystem::path& file) {
    // The mixer and everything after it are declared first; each note then follows as a separate
    // branch that joins the mixer by its name, "mix.".
    std::string text = "audiomixer name=mix ! audioconvert ! avenc_aac bitrate=32000 ! mp4mux ! filesink location=\"" +
                       file.string() + "\"";
    // 1050 divides 44100, so whole seconds lose nothing: 9 x 44100 / 1050 = 378 buffers.
    const int buffers = track.seconds * kRate / kSamplesPerBuffer;
    for (const double hz : track.chord) {
        // Three sines at 0.08 peak at 0.24 together, well short of clipping. num-buffers makes
        // each source end; without it no end of stream would arrive and encode would wait until
        // its timeout.
        text += " audiotestsrc wave=sine volume=0.08 freq=" + std::to_string(hz) +
                " samplesperbuffer=" + std::to_string(kSamplesPerBuffer) + " num-buffers=" + std::to_string(buffers) +
                " ! audio/x-raw,format=F32LE,rate=" + std::to_string(kRate) + ",channels=1 ! mix.";
    }
    return text;
}

bool encode(const SampleTrack& track, const std::filesystem::path& file) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(pipelineText(track, file).c_str(), &error);
    // gst_parse_launch can return a pipeline along with an error, so either sign counts as failure
    // and both are released.
    if (!pipeline || error) {
        std::fprintf(stderr, "nimbrel-sample-data: no sample music (%s)\n", error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Returns null after a minute without either message, which counts as failure. The end of
    // stream matters because mp4mux completes the file only then.
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool done = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end) gst_message_unref(end);
    gst_object_unref(bus);
    // A pipeline must be back in the NULL state before its last reference goes; this also closes
    // the file that normalise reads next.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!done) std::fprintf(stderr, "nimbrel-sample-data: cannot encode %s\n", file.c_str());
    return done;
}

std::uint32_t bigEndian(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast stops a signed char from spreading its sign: byte 0xFF would otherwise fill all the
    // higher bits. Bytes 00 00 01 2C give 300. The caller ensures that four bytes remain.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

/// The muxer stamps the moment of writing into the movie, track and media headers; zero those dates so
/// that every build writes the same bytes.
void clearDates(std::vector<char>& bytes, std::size_t begin, std::size_t end) {
    for (std::size_t at = begin; at + 8 <= end;) {
        const std::size_t size = bigEndian(bytes, at);
        // A size counts its own 8-byte header. Sizes 0 and 1 have special meanings in MP4 and end
        // the walk at this level, as does a box that overruns its parent; size 0 would otherwise
        // loop forever.
        if (size < 8 || at + size > end) return;
        const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // These boxes hold other boxes, starting right after the header, so the walk goes down to
        // the media header through all three.
        if (type == "moov" || type == "trak" || type == "mdia") clearDates(bytes, at + 8, at + size);
        const bool header = type == "mvhd" || type == "tkhd" || type == "mdhd";
        // After the 8-byte header come one version byte and three of flags; in version 0 two
        // 4-byte dates follow, at 12 to 20. Version 1 has wider dates and is left as it is.
        if (header && size >= 20 && bytes[at + 8] == 0) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 12),
                                                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 20), 0);
        at += size;
    }
}

bool normalise(const std::filesystem::path& file) {
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Bytes are overwritten in place and the length stays the same, so the sample offsets stored
    // in the file still hold.
    clearDates(bytes, 0, bytes.size());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Json trackList() {
    Json tracks = Json::array();
    for (const SampleTrack& track : sampleTracks()) {
        tracks.push_back({{"id", track.id},
                          {"file", track.id},
                          {"title", track.title},
                          {"artist", "Nimbrel samples"},
                          {"worlds", track.worlds},
                          {"seconds", track.seconds}});
    }
    return {{"tracks", tracks}};
}

} // namespace

// The list is written first and names every track, whether or not its audio gets encoded. A failed
// encode still returns true; false means that the list or a normalised file could not be written.
bool writeMusic(const std::filesystem::path& resources) {
    std::error_code error;
    std::filesystem::create_directories(resources / "music", error);
    std::ofstream list(resources / "music_tracks.json", std::ios::trunc);
    list << trackList().dump(1) << "\n";
    if (!list) {
        std::fprintf(stderr, "nimbrel-sample-data: cannot write music_tracks.json\n");
        return false;
    }
    // Must run before encode makes the first GStreamer call.
    gst_init(nullptr, nullptr);
    for (const SampleTrack& track : sampleTracks()) {
        const auto file = resources / "music" / (std::string(track.id) + ".m4a");
        if (!encode(track, file)) {
            // Removes what a failed pipeline may have left behind. Later tracks are not tried,
            // since they need the same elements; finished ones stay.
            std::filesystem::remove(file, error);
            break;
        }
        if (!normalise(file)) return false;
    }
    return true;
}

} // namespace sample
