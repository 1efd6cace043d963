#pragma once

namespace platform {
class Defaults;
}

namespace render {

/// The store every tuning and diagnostic key of the program is read from: the standard user defaults,
/// whose search starts with the launch arguments, so that "-key value" on the command line overrides a
/// stored value. Tests put a store of their own in place with `ScopedSettingsStore`.
platform::Defaults& settingsStore();

namespace testing {

/// Reads every setting from `store` while it lives (tests only; not meant to be swapped while other
/// threads read settings).
class ScopedSettingsStore {
public:
    explicit ScopedSettingsStore(platform::Defaults& store);
    ~ScopedSettingsStore();
    ScopedSettingsStore(const ScopedSettingsStore&) = delete;
    ScopedSettingsStore& operator=(const ScopedSettingsStore&) = delete;

private:
    platform::Defaults* previous_;
};

} // namespace testing
} // namespace render
