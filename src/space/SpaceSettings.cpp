/*
 * Turns the process settings and the device traits into the values the Sun's and the space
 * weather's renderers are built with. A key without a value falls back to a default, except those
 * stored just as read.
 */
#include "space/SpaceSettings.hpp"

#include <algorithm>

namespace space {

namespace {

StarSettings readStarLook(render::ProcessReads settings) {
    StarSettings v;
    v.timeLapse = settings.number("granulationTimeLapse").value_or(1);
    v.debug = settings.integer("starDebug", 0);
    v.coronaGain = settings.number("coronaGain").value_or(1);
    v.proceduralPhotosphere = settings.integer("sunProceduralDetail", 0);
    v.pinnedChannel = settings.text("starChannel");
    v.pinnedSequence = settings.number("starSequence");
    return v;
}

} // namespace

CMERenderer::Settings readCMESettings(render::ProcessReads settings, bool lowEnd) {
    CMERenderer::Settings s;
    s.enabled = settings.integer("cme", 1) != 0;
    // The fallback is chosen first and clamped like a given value: 2 ends as 1.0, no value as 0.33
    // on a low-end device and 0.5 elsewhere.
    s.scale = std::clamp(settings.number("cmeScale").value_or(lowEnd ? 0.33 : 0.5), 0.1, 1.0);
    s.steps = int(std::clamp<std::int64_t>(settings.integer("cmeSteps", 40), 8, 256));
    // Clamped in 64 bits before the cast, so that a huge value ends at 1048576 instead of wrapping
    // in the int.
    s.maxRows = int(std::clamp<std::int64_t>(settings.integer("cmeMaxRows", 360), 32, 1 << 20));
    // Kept apart because maxRows alone cannot tell a given 360 from the default.
    s.maxRowsPresent = settings.present("cmeMaxRows");
    s.reference = settings.integer("cmeReference", 0) != 0;
    s.smooth = settings.integer("cmeSmooth", 1) != 0;
    s.gain = settings.number("cmeGain").value_or(1);
    s.time = CMERenderer::parsedTime(settings.text("cmeTime"));
    s.log = settings.integer("cmeLog", 0) != 0;
    s.gradeInner = CMERenderer::gradeInner(settings.text("cmeGradeInner"));
    s.baked = settings.integer("cmeBaked", 1) != 0;
    s.lowEnd = lowEnd;
    return s;
}

SpaceSettings SpaceSettings::read(render::ProcessReads settings, const render::DeviceClass::Traits& traits) {
    SpaceSettings s;
    s.star.look = readStarLook(settings);
    s.star.lowEnd = traits.lowEnd;
    s.star.spaceMinPixels = settings.number("starSpaceMinPixels").value_or(3);
    s.star.spaceView = settings.text("starSpaceView");
    s.cme = readCMESettings(settings, traits.lowEnd);
    s.baseInstance = traits.baseInstance;
    return s;
}

} // namespace space
