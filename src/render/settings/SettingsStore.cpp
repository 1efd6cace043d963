/*
 * Picks the store that settings are read from: an installed override if there is one, otherwise
 * the standard defaults.
 */
#include "render/settings/SettingsStore.hpp"

#include "platform/foundation/Defaults.hpp"

#include <atomic>

namespace render {

namespace {
std::atomic<platform::Defaults*> installed{nullptr};
}

platform::Defaults& settingsStore() {
    if (platform::Defaults* store = installed.load(std::memory_order_acquire)) return *store;
    return platform::Defaults::standard();
}

namespace testing {

ScopedSettingsStore::ScopedSettingsStore(platform::Defaults& store)
    : previous_(installed.exchange(&store, std::memory_order_acq_rel)) {}

// Scopes must end in reverse order: with B opened inside A, ending B reinstates A's store.
ScopedSettingsStore::~ScopedSettingsStore() { installed.store(previous_, std::memory_order_release); }

} // namespace testing
} // namespace render
