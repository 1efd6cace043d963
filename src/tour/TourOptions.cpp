/*
 * Fills the tour's options from the settings, with a fallback for each one that is not set; the
 * two pinned flags are not read here and keep their default of false.
 */
#include "tour/TourOptions.hpp"

#include "tour/TourSettings.hpp"

namespace tour {

TourOptions TourOptions::read() {
    TourOptions options;
    options.musicEnabled = settings::boolOption("musicEnabled", true);
    options.renderScale = settings::reads().number("renderScale").value_or(0);
    options.surfaceDetail = static_cast<int>(settings::reads().integer("surfaceDetail", 1));
    options.landers = static_cast<int>(settings::reads().integer("landers", 1));
    options.planetChoice = settings::reads().text("planetChoice").value_or("both");
    options.pausesWhenHidden = settings::reads().integer("pauseHidden", 1) != 0;
    return options;
}

} // namespace tour
