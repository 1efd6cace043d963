#include "Imagery.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto picture = sample::Imagery::decodeJpeg({data, size})) {
        // Touch the corners and a wide average, so that a wrong size shows as a bad read.
        picture->at(-180, 90, 0.1);
        picture->at(179.9, -90, 0.1);
        picture->at(0, 0, 180);
    }
    return 0;
}
