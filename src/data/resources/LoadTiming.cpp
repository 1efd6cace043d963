#include "data/resources/LoadTiming.hpp"

namespace data {

namespace {

// Constant-initialised, so that an installation during static initialisation always finds it.
constinit LoadTimer installed{};

} // namespace

void installLoadTimer(const LoadTimer& timer) { installed = timer; }

const LoadTimer& loadTimer() { return installed; }

} // namespace data
