#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

/// One value of the user defaults: a boolean, a 64-bit integer, a double, a text, an array or a
/// dictionary with text keys (the property-list kinds, without dates and raw data).
///
/// Reading a value as another kind follows the user defaults' usual conversions:
///
/// | stored as      | asBool                         | asInteger                    | asDouble          | asString              |
/// |----------------|--------------------------------|------------------------------|-------------------|-----------------------|
/// | boolean        | itself                         | 1 or 0                       | 1 or 0            | "1" or "0"            |
/// | integer        | non-zero                       | itself                       | itself            | decimal digits        |
/// | double         | non-zero                       | truncated toward zero,       | itself            | shortest text that    |
/// |                |                                | clamped to the 64-bit range  |                   | reads back the same   |
/// | text           | "yes"/"true" (any case) true,  | the number the text holds,   | the number the    | itself                |
/// |                | "no"/"false" false, else the   | truncated and clamped as a   | text holds        |                       |
/// |                | number it holds is non-zero    | double is                    |                   |                       |
/// | array, dict    | false                          | 0                            | 0                 | none                  |
///
/// A text holds a number when, apart from surrounding blanks, it is a whole decimal number
/// ("12", "-3", "+4", "2.5", "1e3"); anything else ("12abc", "YES", "inf", "0x10", "") reads as 0.
/// Integer texts keep their full 64-bit precision.
class DefaultsValue {
public:
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;

    enum class Kind { boolean, integer, real, string, array, dictionary };

    /// Exactly a bool: a pointer must not slip in as `true`.
    template <class T>
        requires std::is_same_v<T, bool>
    DefaultsValue(T value) : value_(value) {}
    /// Any integer type whose values all fit in 64 signed bits.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                 (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)))
    DefaultsValue(T value) : value_(static_cast<std::int64_t>(value)) {}
    DefaultsValue(double value) : value_(value) {}
    DefaultsValue(std::string value) : value_(std::move(value)) {}
    DefaultsValue(std::string_view value) : value_(std::string(value)) {}
    DefaultsValue(const char* value) : value_(std::string(value)) {}
    DefaultsValue(Array value) : value_(std::move(value)) {}
    DefaultsValue(Dictionary value) : value_(std::move(value)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

    /// The value itself when it is of that kind, else null.
    const bool* ifBool() const noexcept { return std::get_if<bool>(&value_); }
    const std::int64_t* ifInteger() const noexcept { return std::get_if<std::int64_t>(&value_); }
    const double* ifReal() const noexcept { return std::get_if<double>(&value_); }
    const std::string* ifString() const noexcept { return std::get_if<std::string>(&value_); }
    const Array* ifArray() const noexcept { return std::get_if<Array>(&value_); }
    const Dictionary* ifDictionary() const noexcept { return std::get_if<Dictionary>(&value_); }

    /// Conversions (see the table above).
    bool asBool() const;
    std::int64_t asInteger() const;
    double asDouble() const;
    std::optional<std::string> asString() const;

    /// Whether the value reads as a number of its own: a boolean, an integer, a double, or a text that
    /// holds a number (the table above); false for other texts, arrays and dictionaries, which read as 0.
    bool holdsNumber() const;
    /// Whether the value reads as a boolean of its own: one that holds a number, or a text that is
    /// "yes", "no", "true" or "false" in any case; other texts, arrays and dictionaries read as false.
    bool holdsBool() const;

    /// False when a double anywhere inside is infinite or not a number: JSON cannot hold those.
    bool isFinite() const;

    /// JSON text of the value. Integers stay integers and doubles keep a decimal point or exponent,
    /// so that the kind survives a round trip; bytes that are not UTF-8 are written as U+FFFD.
    /// `indented` spreads the text over lines for files that people may read.
    std::string toJson(bool indented = false) const;
    /// Parses JSON text. Null has no counterpart: a dictionary drops a member whose value is null (or
    /// an array holding null), and a null anywhere else makes the whole text unreadable. Integers
    /// beyond the signed 64-bit range become doubles. Malformed JSON gives nullopt.
    static std::optional<DefaultsValue> fromJson(std::string_view text);

    friend bool operator==(const DefaultsValue& a, const DefaultsValue& b) { return a.value_ == b.value_; }

private:
    // The order of the alternatives follows Kind.
    std::variant<bool, std::int64_t, double, std::string, Array, Dictionary> value_;
};

} // namespace platform
