/*
 * Answers key lookups either straight from the store, from a copy frozen at first read, or from a
 * map, with a wrapper that counts lookups. Both store-backed sources go through `settingsStore()`,
 * so a store swapped in later reaches the live one at once, the frozen one only for keys not yet
 * read.
 */
#include "render/settings/SettingsSource.hpp"

#include "platform/foundation/Defaults.hpp"
#include "render/settings/SettingsStore.hpp"

namespace render {

namespace {

class StoreSettings final : public SettingsSource {
public:
    std::optional<platform::DefaultsValue> object(std::string_view key) const override {
        return settingsStore().object(key);
    }
};

/// Keeps each key's value, or its absence, from the first time it is read.
class FirstReadSettings final : public SettingsSource {
public:
    std::optional<platform::DefaultsValue> object(std::string_view key) const override {
        std::lock_guard guard(lock_);
        if (const auto found = kept_.find(key); found != kept_.end()) return found->second;
        // The lock stays held during the store's lookup, so threads racing for a new key all get
        // one value. Absence is kept as nullopt: a key set after its first read stays absent here.
        return kept_.emplace(std::string(key), settingsStore().object(key)).first->second;
    }

private:
    mutable std::mutex lock_;
    mutable std::map<std::string, std::optional<platform::DefaultsValue>, std::less<>> kept_;
};

} // namespace

std::string_view readWhenName(ReadWhen when) {
    switch (when) {
    case ReadWhen::process: return "process";
    case ReadWhen::renderer: return "renderer";
    case ReadWhen::frame: return "frame";
    case ReadWhen::tour: return "tour";
    case ReadWhen::use: return "use";
    }
    return "?";
}

const SettingsSource& storeSettings() {
    static const StoreSettings store;
    return store;
}

const SettingsSource& processSettings() {
    static const auto* kept = new FirstReadSettings; // never destroyed: any thread may read at exit
    return *kept;
}

const SettingsSource& noSettings() {
    static const auto* none = new MapSettings; // never destroyed: any thread may read at exit
    return *none;
}

std::optional<platform::DefaultsValue> MapSettings::object(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<platform::DefaultsValue> RecordingSettings::object(std::string_view key) const {
    {
        // Only the count needs the lock, which is released before the source is asked. A key the
        // source lacks is counted too.
        std::lock_guard guard(lock_);
        ++read_[std::string(key)];
    }
    return source_.object(key);
}

std::map<std::string, int, std::less<>> RecordingSettings::keysRead() const {
    std::lock_guard guard(lock_);
    return read_;
}

} // namespace render
