#pragma once

#include "data/decoders/StarConfig.hpp"
#include "space/StarView.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace space {

/// The two-line caption of the Sun views (the channel shown and a detail line, usually the image's
/// date), carried from the frame that makes it to the overlay that shows it. Producers offer a state
/// every frame from any thread; a new channel is published at once, a new detail alone at most once a
/// second, and the published texts change only on the main queue, in the order they were accepted.
class SunCaption {
public:
    struct State {
        std::string channel;
        std::string detail;
        /// What the producer weighed it with; carried, never compared.
        double weight = 0;

        bool operator==(const State& other) const { return channel == other.channel && detail == other.detail; }
    };

    /// Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    explicit SunCaption(Clock clock);

    /// Offers the caption of a frame. Any thread.
    void update(const State& state);
    /// Offers an empty caption: the frame shows no Sun view.
    void clear() { update({}); }

    /// The published texts. Main thread.
    const std::string& channel() const { return published_->channel; }
    const std::string& detail() const { return published_->detail; }

    /// An internet date-time ("2024-05-10T17:42:00Z") as the caption shows it ("May 10, 2024, 17:42 UT");
    /// none when the text is not one.
    static std::optional<std::string> format(std::string_view isoText);
    /// An instant (seconds since 1970) as "May 10, 2024, 17:42" in UTC with English month names,
    /// whatever the machine's language and time zone; empty for a non-finite or absurd instant.
    static std::string formatDate(double secondsSince1970);

private:
    struct Published {
        std::string channel;
        std::string detail;
    };

    Clock clock_;
    std::mutex lock_;
    State last_;
    double lastPublish_ = 0;
    // Shared with the queued publishes, which may run after a caption made for a test is gone.
    std::shared_ptr<Published> published_ = std::make_shared<Published>();
};

/// The caption of one channel of a Sun frame: its name, and its instrument and image date joined with
/// ", " (those it has). The date is that of the sequence frame on screen when a sequence of the channel
/// plays (`sequenceUnix`), else the channel's own `epoch`.
SunCaption::State channelCaption(const data::StarConfig::Channel& channel, double weight,
                                 std::optional<double> sequenceUnix);

/// The caption of a Sun site's frame: the heavier of the two channels' captions (channel a on a tie),
/// nothing while white light outweighs it, and the coronagraph's own caption once its occulter is more
/// than half drawn.
SunCaption::State frameCaption(const std::optional<SunCaption::State>& a, const std::optional<SunCaption::State>& b,
                               double whiteLight, const std::optional<StarCoronagraph>& occulter);

} // namespace space
