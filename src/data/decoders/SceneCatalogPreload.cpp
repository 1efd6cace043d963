/*
 * Starts the one-time scene list build early, off the calling thread; only the side effect
 * matters, so the result is discarded.
 */
#include "data/decoders/SceneCatalog.hpp"

#include "platform/dispatch/DispatchQueue.hpp"

namespace data::SceneCatalog {

void preload() {
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([] { (void)bodies(); });
}

} // namespace data::SceneCatalog
