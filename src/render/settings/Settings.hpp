#pragma once

#include "render/settings/SettingsSource.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/// The program's setting readers. Every tuning and diagnostic knob is a key of the standard user
/// defaults (`settingsStore()`), so each can be given on the command line as "-key value". The readers
/// look the key up on every call, keep no cache and may be called from any thread. A key is present
/// when any domain holds an object for it; presence, not the value, decides whether a default applies.
/// A present value converts as the defaults convert it: a number unchanged, a boolean as 1 or 0, a
/// text parsed as a number (0 when it is none).
namespace render {

/// The key's value as a double; nullopt when the key is not present.
std::optional<double> doubleSetting(std::string_view key);
/// The key's value as an integer (a present `false` reads 0, `true` 1); `defaultValue` when the key is
/// not present. A switch read this way is on when the result is non-zero.
std::int64_t intSetting(std::string_view key, std::int64_t defaultValue);
/// The defaults' boolean reading of the key; an absent key reads false.
bool boolSetting(std::string_view key);
/// The defaults' text reading of the key.
std::optional<std::string> textSetting(std::string_view key);
/// Whether any domain holds an object for the key.
bool hasSetting(std::string_view key);

/// The key's value as an integer clamped to `min`..`max`; `defaultValue` when the key is not present.
/// For the values a person gives on the command line: a value that is not a number (it reads as 0, as
/// every reader reads it) or that lies outside the range is told in one line that says what was wrong
/// with it and what is taken instead, once in the process for each key and value.
std::int64_t checkedIntSetting(std::string_view key, std::int64_t defaultValue, std::int64_t min, std::int64_t max);

/// Names once in the log each value of the command line that its key's type or range in the reference
/// does not admit, with what it reads as: a boolean that is neither a number nor yes, no, true or false
/// (it reads as false), a number or integer that is none (it reads as 0), one outside a range the
/// reference gives as "a..b", "a..", "at least a" (each may follow "c or less, or ", which admits
/// those values too). Text keys and keys the reference does not know are left alone. A line told
/// already in this process, by this or by `checkedIntSetting`, is not told again.
void tellUnusableArguments();

/// `lowEndTerrain` (0), read at every pipeline build: a negative value counts as 0, one above the
/// unsigned 32-bit range as its largest value.
std::uint32_t lowEndTerrain();

/// How a key is read.
enum class SettingType { boolean, integer, number, text, list };

/// One key of the settings reference: how it is read, when, what an absent key gives, the range a value
/// is clamped to (empty: used as given) and what it changes.
struct SettingKey {
    std::string_view key;
    SettingType type;
    ReadWhen readWhen;
    std::string_view defaultValue;
    std::string_view range;
    std::string_view meaning;
};

/// Every key the program reads, in alphabetical order. "perf.<option>" stands for the performance
/// options' keys.
std::span<const SettingKey> settingKeys();
/// The entry of `key`; a "perf." key finds the performance options' entry. None for an unknown key.
const SettingKey* findSettingKey(std::string_view key);
/// The reference as text: one line per key, "key  type  read when  default  range  meaning".
std::string settingsReference();

} // namespace render
