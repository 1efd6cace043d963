/*
 * Settles a finished build by comparing its generation with the host's.
 */
#include "tour/Attachment.hpp"

namespace tour {

bool Attachment::built(std::uint64_t generation) {
    if (buildingFor_ == generation) buildingFor_.reset();
    return generation == generation_;
}

} // namespace tour
