#pragma once

#include "tour/QualityControl.hpp"

namespace tour {

/// Reaches the ladder a quality control keeps to itself, for tests.
class QualityControlProbe {
public:
    static const QualityLadder& ladder(const QualityControl& control) { return control.ladder_; }
    static QualityLadder& ladder(QualityControl& control) { return control.ladder_; }
};

} // namespace tour
