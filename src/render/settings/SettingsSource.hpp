#pragma once

#include "platform/foundation/DefaultsValue.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

/// Where a subsystem reads its settings from, and for how long what it reads holds.
///
/// A subsystem reads its own keys, beside its settings struct and its rules, from a `SettingsSource`
/// it is handed: the program's store in production, a map in tests. The reader's type says when the
/// keys are read (`ReadWhen`), so a reader of the process's settings cannot be handed the frame's and
/// the settings reference can say, key by key, when each is read.
namespace render {

/// When a key is read, and so how long a value read holds.
enum class ReadWhen {
    /// Once for the process, the first time it is needed; a later change shows at the next launch.
    process,
    /// Each time a renderer is made.
    renderer,
    /// Before every frame, so a change shows at the next frame.
    frame,
    /// Each time a tour starts (its controller is made), or as the tour keeps it.
    tour,
    /// Each time the value is needed: a pipeline build, a scene's start, a decision.
    use,
};

/// The text of a `ReadWhen` as the settings reference shows it.
std::string_view readWhenName(ReadWhen when);

/// Values by key.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    /// The key's value; none when the key is not present.
    virtual std::optional<platform::DefaultsValue> object(std::string_view key) const = 0;
};

/// The program's store (`settingsStore()`), read at every call.
const SettingsSource& storeSettings();

/// The program's store as the process first read it: each key's value is kept from its first read for
/// the rest of the process (the source of the process's settings).
const SettingsSource& processSettings();

/// A source without a key (what a reader made without a source reads).
const SettingsSource& noSettings();

/// Values given in a map (tests); a key the map lacks is absent.
class MapSettings final : public SettingsSource {
public:
    MapSettings() = default;
    MapSettings(std::initializer_list<std::pair<const std::string, platform::DefaultsValue>> values)
        : values_(values) {}
    void set(std::string key, platform::DefaultsValue value) { values_.insert_or_assign(std::move(key), std::move(value)); }
    std::optional<platform::DefaultsValue> object(std::string_view key) const override;

private:
    std::map<std::string, platform::DefaultsValue, std::less<>> values_;
};

/// Another source, remembering each key read through it (tests: which keys a reader reads).
class RecordingSettings final : public SettingsSource {
public:
    explicit RecordingSettings(const SettingsSource& source) : source_(source) {}
    std::optional<platform::DefaultsValue> object(std::string_view key) const override;
    std::map<std::string, int, std::less<>> keysRead() const;

private:
    const SettingsSource& source_;
    mutable std::mutex lock_;
    mutable std::map<std::string, int, std::less<>> read_;
};

/// The readers of a source for keys read `When`. The values convert as the store's readers convert
/// them: a number unchanged, a boolean as 1 or 0, a text parsed as a number (0 when it is none).
template <ReadWhen When>
class SettingsReader {
public:
    static constexpr ReadWhen readWhen = When;

    /// A reader of no settings: every key is absent.
    SettingsReader() : source_(&noSettings()) {}
    explicit SettingsReader(const SettingsSource& source) : source_(&source) {}

    /// The key's value as a double; none when the key is not present.
    std::optional<double> number(std::string_view key) const {
        const auto value = source_->object(key);
        return value ? std::optional<double>(value->asDouble()) : std::nullopt;
    }
    /// The key's value as an integer (a `false` reads 0, `true` 1); `fallback` when it is not present.
    std::int64_t integer(std::string_view key, std::int64_t fallback) const {
        const auto value = source_->object(key);
        return value ? value->asInteger() : fallback;
    }
    /// The store's boolean reading of the key; an absent key reads false.
    bool flag(std::string_view key) const {
        const auto value = source_->object(key);
        return value && value->asBool();
    }
    /// The store's text reading of the key.
    std::optional<std::string> text(std::string_view key) const {
        const auto value = source_->object(key);
        return value ? value->asString() : std::nullopt;
    }
    /// Whether the key is present at all.
    bool present(std::string_view key) const { return source_->object(key).has_value(); }

private:
    const SettingsSource* source_;
};

/// Keys read once for the process.
using ProcessReads = SettingsReader<ReadWhen::process>;
/// Keys read each time a renderer is made.
using RendererReads = SettingsReader<ReadWhen::renderer>;
/// Keys read before every frame.
using FrameReads = SettingsReader<ReadWhen::frame>;
/// Keys the tour reads.
using TourReads = SettingsReader<ReadWhen::tour>;

/// What a renderer's configuration is read from: the process's settings, those of its construction and
/// those its frames read.
struct ConfigurationReads {
    ProcessReads process;
    RendererReads renderer;
    FrameReads frame;
};

} // namespace render
