/*
 * Turns the channels of a Sun frame into caption text and passes it to the main queue.
 * channelCaption builds a state for a channel, frameCaption picks the one to show, and update
 * drops repeats and limits how often a detail changes. The lock covers the last accepted state and
 * its time, while the published texts are written in the queued block.
 */
#include "space/SunCaption.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Iso8601.hpp"
#include "platform/foundation/Log.hpp"

#include <array>
#include <cmath>

namespace space {

SunCaption::SunCaption(Clock clock) : clock_(std::move(clock)) {}

void SunCaption::update(const State& state) {
    {
        const std::lock_guard guard(lock_);
        // Weight is not compared, so a cross-fade that changes only weights publishes nothing.
        if (state == last_) return;
        const double now = clock_();
        // A new channel shows at once; a detail that changes every frame (a playing sequence's date)
        // would otherwise redraw the overlay every frame.
        if (state.channel == last_.channel && !(now - lastPublish_ > 1)) return;
        // Only an accepted state is remembered. A detail refused half a second after the last
        // publish can therefore still get through when it is offered again after more than a
        // second.
        last_ = state;
        lastPublish_ = now;
    }
    platform::DispatchQueue::main().async([published = published_, state] {
        published->channel = state.channel;
        published->detail = state.detail;
    });
}

std::optional<std::string> SunCaption::format(std::string_view isoText) {
    const auto seconds = platform::iso8601::parse(isoText);
    if (!seconds) return std::nullopt;
    const std::string date = formatDate(*seconds);
    if (date.empty()) return std::nullopt;
    return date + " UT";
}

std::string SunCaption::formatDate(double secondsSince1970) {
    // About +-3 billion years: far beyond any image date, and safe to turn into whole days.
    if (!std::isfinite(secondsSince1970) || std::abs(secondsSince1970) > 1e17) return {};
    static constexpr std::array<const char*, 12> months = {"January", "February", "March",     "April",
                                                           "May",     "June",     "July",      "August",
                                                           "September", "October", "November", "December"};
    const auto minutes = static_cast<long long>(std::floor(secondsSince1970 / 60));
    // Rounds down for instants before 1970 too, where plain division would round towards zero.
    // Minute -1 gives day -1 and minute 1439, which is 23:59 on December 31, 1969.
    const long long days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    const long long minuteOfDay = minutes - days * 1440;
    long long year = 0;
    unsigned month = 1, day = 1;
    platform::iso8601::civilFromDays(days, year, month, day);
    return platform::stringf("%s %u, %04lld, %02lld:%02lld", months[month - 1], day, year, minuteOfDay / 60,
                             minuteOfDay % 60);
}

SunCaption::State channelCaption(const data::StarConfig::Channel& channel, double weight,
                                 std::optional<double> sequenceUnix) {
    std::optional<std::string> date;
    // A sequence time that cannot be formatted leaves the date out; it does not fall back to the
    // epoch, which may belong to another image.
    if (sequenceUnix) {
        const std::string text = SunCaption::formatDate(*sequenceUnix);
        if (!text.empty()) date = text + " UT";
    } else if (channel.epoch) {
        date = SunCaption::format(*channel.epoch);
    }
    std::string detail = channel.instrument.value_or("");
    if (date) detail += (detail.empty() ? "" : ", ") + *date;
    return {channel.name, detail, weight};
}

SunCaption::State frameCaption(const std::optional<SunCaption::State>& a, const std::optional<SunCaption::State>& b,
                               double whiteLight, const std::optional<StarCoronagraph>& occulter) {
    if (occulter && occulter->opacity > 0.5) return {occulter->caption, occulter->detail, 1};
    std::optional<SunCaption::State> state = a;
    if (b && (!state || b->weight > state->weight)) state = b;
    // White light must be strictly heavier to blank the caption. With channels at 0.3 and 0.6, the
    // second shows at a white weight of 0.6 and nothing shows at 0.7.
    if (!state || state->weight < whiteLight) return {"", "", whiteLight};
    return *state;
}

} // namespace space
