/*
 * Fills live distances into a tour's labels for one date, working on a copy and loading each
 * site's trajectory tables before its blurbs are expanded.
 */
#include "data/astronomy/Ephemeris.hpp"
#include "data/decoders/JourneyText.hpp"
#include "data/decoders/Tour.hpp"

#include <algorithm>

namespace data {

Tour Tour::expandingJourneyTokens(double now) const { return expandingJourneyTokens(now, Ephemeris::shared()); }

Tour Tour::expandingJourneyTokens(double now, Ephemeris& ephemeris) const {
    auto hasToken = [](const POI& poi) { return poi.blurb && poi.blurb->find('{') != std::string::npos; };
    Tour copy = *this;
    for (Site& site : copy.sites) {
        if (!site.space || std::none_of(site.pois.begin(), site.pois.end(), hasToken)) continue;
        // A spacecraft known only from its trajectory table resolves once that table is loaded.
        if (site.space->trajectories)
            for (const SpaceSite::Trajectory& trajectory : *site.space->trajectories)
                ephemeris.loadTable(trajectory.table.value_or(trajectory.id));
        // The test is repeated per label because one match was enough for the site to get here; it
        // also makes sure that the blurb exists before it is dereferenced.
        for (POI& poi : site.pois)
            if (hasToken(poi)) poi.blurb = JourneyText::expand(*poi.blurb, now, ephemeris);
    }
    return copy;
}

} // namespace data
