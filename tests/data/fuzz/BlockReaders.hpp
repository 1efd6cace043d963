#pragma once

// The readers of the drawing subsystems' blocks that the decoder fuzz targets run on every manifest
// and tour that decoded. Besides the readers, each block that is written back must write what its own
// decoder reads again, unchanged.

#include "data/decoders/CMESite.hpp"
#include "data/decoders/ExposureCurve.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/StarConfig.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzblocks {

inline volatile double sink;

template <class T> void roundTrip(const T& record) {
    const std::string text = platform::json::encode(record);
    try {
        if (platform::json::encode(platform::json::decode<T>(text)) != text) std::abort();
    } catch (const platform::json::DecodeError&) {
        std::abort(); // the decoder refused what the encoder wrote
    }
}

inline void readManifestBlocks(const data::PlanetManifest& m) {
    const double altitudes[] = {-1e4, 0.0, 1.0, 5e4, 1e9};
    if (m.haze) {
        roundTrip(*m.haze);
        for (double h : altitudes) sink = data::exposureCurve(m.haze->exposureCurve, h);
        sink = data::colourTriple(m.haze->groundDiffuse, glm::dvec3(0.2)).z;
        for (const auto& layer : m.haze->layers) sink = data::colourTriple(layer.extinction, glm::dvec3(0)).y;
    }
    if (m.plumes) {
        roundTrip(*m.plumes);
        for (const auto& source : m.plumes->sources) sink = data::colourTriple(source.color, glm::dvec3(1)).z;
    }
    if (m.space) {
        roundTrip(*m.space);
        for (const auto& body : m.space->bodies) {
            sink = m.space->body(body.id)->radiusKm;
            if (body.rotation) {
                for (double tdb : {-1e10, 0.0, 7.7e8}) sink = body.rotation->icrfToBody(tdb)[2][2];
            }
        }
    }
}

/// The Sun's block is read apart from the manifest; the arrays the drawing indexes are checked while
/// decoding, so reading them here must stay in range.
inline void readStarBlock(std::string_view text) {
    try {
        const auto extras = platform::json::decode<data::StarManifestExtras>(text);
        if (!extras.star) return;
        const auto& s = *extras.star;
        for (const auto& layer : s.whiteLight) sink = layer.originDeg.at(1) + layer.sizeDeg.at(1);
        if (s.wavelengthsNm) sink = s.wavelengthsNm->at(3);
        for (const auto& channel : s.channels) sink = channel.range.at(1) + channel.display.at(1);
        if (s.sequences) {
            for (const auto& q : s.sequences.value()) {
                if (!(q.sheet.value_or(false) && q.rect && q.rect->size() == 4)) sink = q.originDeg.at(1) + q.sizeDeg.at(1);
            }
        }
    } catch (const platform::json::DecodeError&) {
    }
}

inline void readSiteBlocks(const data::Tour::Site& site) {
    const double times[] = {-10.0, 0.0, 5.0, 1e6};
    if (site.ring) roundTrip(*site.ring);
    if (site.aurora) roundTrip(*site.aurora);
    if (site.handover) roundTrip(*site.handover);
    if (site.comet) roundTrip(*site.comet);
    if (site.cme) {
        roundTrip(*site.cme);
        sink = site.cme->start();
        for (double t : times) sink = site.cme->sceneSeconds(t) + site.cme->displayGainAt(t);
    }
    if (site.space) {
        roundTrip(*site.space);
        if (site.space->orbits) {
            for (const auto& orbit : *site.space->orbits) sink = data::SpaceLineStyle::orbit().resolved(orbit.style).opacity;
        }
        if (site.space->trajectories) {
            for (const auto& t : *site.space->trajectories) {
                sink = data::SpaceLineStyle::trajectory().resolved(t.style).edgeOnFade.y;
            }
        }
    }
    if (site.star && site.star->channels) sink = static_cast<double>(site.star->channels->size());
}

} // namespace fuzzblocks
