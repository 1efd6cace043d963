#pragma once

#include "overlay/LabelLayoutEngine.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace overlay_test {

/// A busy frame: `count` labels spread over the canvas with names and blurbs of several lengths, the
/// title and card panels as obstacles, and a measurer that sizes boxes by their text length.
struct LabelScene {
    explicit LabelScene(int count) {
        for (int i = 0; i < count; ++i) {
            overlay::LabelLayoutEngine::Input in;
            in.id = "poi-" + std::to_string(i);
            in.name = "Place name number " + std::to_string(i);
            if (i % 3 == 0) in.blurb = "A blurb of a few words that wraps onto a second line for label " + in.id;
            in.point = {200 + std::fmod(i * 397.0, 1500.0), 150 + std::fmod(i * 211.0, 800.0)};
            in.distance = 1000 + 250.0 * i;
            in.priority = i % 7 == 0 ? 1 : 0;
            inputs.push_back(in);
        }
        obstacles = {{90, 70, 700, 120}, {90, 840, 900, 170}};
    }

    /// Moves every anchor a little, as a camera in flight does.
    void drift(double t) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            inputs[i].point.x += std::sin(t + double(i)) * 0.5;
            inputs[i].point.y += std::cos(t + double(i)) * 0.5;
        }
    }

    static overlay::LabelLayoutEngine::Measured measure(const std::string& name, const std::optional<std::string>& blurb) {
        const double nameWidth = 14.0 * double(name.size());
        if (!blurb || blurb->empty()) return {{nameWidth, 36}, 36};
        const double blurbWidth = std::min(520.0, 10.0 * double(blurb->size()));
        const double lines = std::ceil(10.0 * double(blurb->size()) / 520.0);
        return {{std::max(nameWidth, blurbWidth), 36 + 26 * lines + 6}, 36};
    }

    std::vector<overlay::LabelLayoutEngine::Input> inputs;
    std::vector<platform::Rect> obstacles;
};

} // namespace overlay_test
