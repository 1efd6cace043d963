#include "tour/TourOptions.hpp"

#include "render/Settings.hpp"
#include "tour/TourSettings.hpp"

namespace tour {

TourOptions TourOptions::read() {
    TourOptions options;
    options.musicEnabled = settings::boolOption("musicEnabled", true);
    options.renderScale = render::doubleSetting("renderScale").value_or(0);
    options.surfaceDetail = static_cast<int>(render::intSetting("surfaceDetail", 1));
    options.landers = static_cast<int>(render::intSetting("landers", 1));
    options.planetChoice = render::textSetting("planetChoice").value_or("both");
    options.pausesWhenHidden = render::intSetting("pauseHidden", 1) != 0;
    return options;
}

} // namespace tour
