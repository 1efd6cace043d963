#include "tour/TourSettings.hpp"


#include "render/Settings.hpp"
namespace tour::settings {

bool boolOption(std::string_view key, bool fallback) {
    return render::hasSetting(key) ? render::boolSetting(key) : fallback;
}

bool launchCoverEnabled() {
    static const bool on = render::intSetting("launchCover", 1) != 0 && !render::boolSetting("startPaused");
    return on;
}

bool quickReveal() {
    static const bool on = render::intSetting("quickReveal", 1) != 0;
    return on;
}

double coverMinWarm() { return quickReveal() ? 0.3 : 0.8; }
double coverTimeout() { return quickReveal() ? 3.0 : 6.0; }
int coverOnTimeFrames() { return quickReveal() ? 15 : 45; }
double coverRevealSeconds() { return quickReveal() ? 0.8 : 1.0; }
double coverSweepSeconds() { return quickReveal() ? 1.5 : 6.0; }

bool useSiteLevels() {
    static const bool on = render::intSetting("siteLevels", 1) != 0;
    return on;
}

} // namespace tour::settings
