#pragma once

#include <string>

namespace tour {

/// The words the tour's overlay shows: the title block and card of the current site, one status
/// message, and the statistics line of the `showStats` option.
struct OverlayTexts {
    std::string systemName;
    std::string planetName;
    std::string siteName;
    std::string siteSubtitle;
    std::string siteDescription;
    /// One status message for the overlay.
    std::string statusText;
    /// The last statistics line made.
    std::string lastStatsLine;
};

} // namespace tour
