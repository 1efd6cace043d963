/*
 * Turns setting values into booleans, numbers, text and JSON, and reads JSON text back into
 * values. The typed reads switch on the kind of the value and send text through one number parser,
 * so "1.5" means the same to each of them. Conversions don't report failure, except that a
 * container has no text form: what can't convert reads as 0 or false, and the holds... queries
 * tell a real zero from such a failure. The JSON direction goes through a node tree, built or
 * walked recursively, and a JSON null has no counterpart among the values.
 */
#include "platform/foundation/DefaultsValue.hpp"
#include "platform/foundation/Json.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// Deeper documents are refused: they would only come from a damaged file or a mistyped argument,
// and converting them recursively could exhaust the stack.
constexpr int kMaxDepth = 256;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's characters, so it must not outlive them. Text of blanks only
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

/// The number a text holds: an integer when it is written as one and fits, else a finite double.
std::optional<std::variant<std::int64_t, double>> parseNumber(std::string_view text) {
    text = trimmed(text);
    // std::from_chars takes no leading plus, so one is dropped here. The sign check keeps "+-5"
    // from turning into -5: its plus stays and both parses refuse it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    std::int64_t i = 0;
    // The whole text must be consumed: "12abc" stops early and is no number. "1.5" and
    // "9223372036854775808" (one past the largest integer) fail here too, but go on to the double
    // parse.
    if (auto [ptr, ec] = std::from_chars(begin, end, i); ec == std::errc() && ptr == end) return i;
    double d = 0;
    // from_chars also accepts "inf" and "nan", which the finite check turns away.
    if (auto [ptr, ec] = std::from_chars(begin, end, d); ec == std::errc() && ptr == end && std::isfinite(d)) return d;
    return std::nullopt;
}

std::int64_t truncatedToInteger(double d) {
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // Drops the fraction toward zero, so -2.7 gives -2. The checks above must come first, since
    // casting a NaN or an out-of-range double is undefined.
    return static_cast<std::int64_t>(d);
}

std::string shortestText(double d) {
    std::array<char, 32> buffer{};
    auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    if (ec != std::errc()) return "0";
    return std::string(buffer.data(), ptr);
}

// The root has depth 0, and a node deeper than kMaxDepth yields nullopt, as a null does.
std::optional<DefaultsValue> fromNode(const nlohmann::json& node, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (node.type()) {
    case nlohmann::json::value_t::boolean: return DefaultsValue(node.get<bool>());
    case nlohmann::json::value_t::number_integer: return DefaultsValue(node.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = node.get<std::uint64_t>();
        // The JSON parser stores non-negative integers as unsigned, so a plain 5 arrives here.
        // Values above the signed range become doubles and may lose their low digits.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return DefaultsValue(static_cast<std::int64_t>(u));
        return DefaultsValue(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float: return DefaultsValue(node.get<double>());
    case nlohmann::json::value_t::string: return DefaultsValue(node.get<std::string>());
    case nlohmann::json::value_t::array: {
        DefaultsValue::Array out;
        out.reserve(node.size());
        for (const auto& element : node) {
            auto value = fromNode(element, depth + 1);
            // One unusable element fails the whole array, since skipping it would shift the
            // positions of the rest: [1, null] gives nullopt.
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return DefaultsValue(std::move(out));
    }
    case nlohmann::json::value_t::object: {
        DefaultsValue::Dictionary out;
        for (const auto& [key, element] : node.items()) {
            // An unusable entry costs only its own key: {"a": null, "b": 1} keeps b, and {"a": [1,
            // null]} gives an empty dictionary.
            if (auto value = fromNode(element, depth + 1)) out.insert_or_assign(key, std::move(*value));
        }
        return DefaultsValue(std::move(out));
    }
    default: return std::nullopt;
    }
}

nlohmann::json toNode(const DefaultsValue& value) {
    switch (value.kind()) {
    case DefaultsValue::Kind::boolean: return *value.ifBool();
    case DefaultsValue::Kind::integer: return *value.ifInteger();
    case DefaultsValue::Kind::real: return *value.ifReal();
    case DefaultsValue::Kind::string: return *value.ifString();
    case DefaultsValue::Kind::array: {
        auto out = nlohmann::json::array();
        for (const auto& element : *value.ifArray()) out.push_back(toNode(element));
        return out;
    }
    case DefaultsValue::Kind::dictionary: {
        auto out = nlohmann::json::object();
        for (const auto& [key, element] : *value.ifDictionary()) out[key] = toNode(element);
        return out;
    }
    }
    return nullptr;
}

} // namespace

bool DefaultsValue::asBool() const {
    switch (kind()) {
    case Kind::boolean: return *ifBool();
    case Kind::integer: return *ifInteger() != 0;
    case Kind::real: return *ifReal() != 0;
    case Kind::string: {
        const std::string_view text = trimmed(*ifString());
        if (equalsIgnoringCase(text, "yes") || equalsIgnoringCase(text, "true")) return true;
        if (equalsIgnoringCase(text, "no") || equalsIgnoringCase(text, "false")) return false;
        // Any other text counts as a number: "2" is true, while "0.0" and "on" are false.
        return asDouble() != 0;
    }
    case Kind::array:
    case Kind::dictionary: return false;
    }
    return false;
}

std::int64_t DefaultsValue::asInteger() const {
    switch (kind()) {
    case Kind::boolean: return *ifBool() ? 1 : 0;
    case Kind::integer: return *ifInteger();
    case Kind::real: return truncatedToInteger(*ifReal());
    case Kind::string: {
        const auto number = parseNumber(*ifString());
        if (!number) return 0;
        // Returned without a detour through double, which would round integers beyond 2^53.
        if (const auto* i = std::get_if<std::int64_t>(&*number)) return *i;
        return truncatedToInteger(std::get<double>(*number));
    }
    case Kind::array:
    case Kind::dictionary: return 0;
    }
    return 0;
}

// Tells whether a numeric read is meaningful: "0" and "abc" both read as 0, but only "0" holds a
// number.
bool DefaultsValue::holdsNumber() const {
    switch (kind()) {
    case Kind::boolean:
    case Kind::integer:
    case Kind::real: return true;
    case Kind::string: return parseNumber(*ifString()).has_value();
    case Kind::array:
    case Kind::dictionary: return false;
    }
    return false;
}

bool DefaultsValue::holdsBool() const {
    if (const auto* text = ifString()) {
        const std::string_view word = trimmed(*text);
        for (const char* known : {"yes", "no", "true", "false"})
            if (equalsIgnoringCase(word, known)) return true;
    }
    return holdsNumber();
}

double DefaultsValue::asDouble() const {
    switch (kind()) {
    case Kind::boolean: return *ifBool() ? 1.0 : 0.0;
    case Kind::integer: return static_cast<double>(*ifInteger());
    case Kind::real: return *ifReal();
    case Kind::string: {
        const auto number = parseNumber(*ifString());
        if (!number) return 0;
        if (const auto* i = std::get_if<std::int64_t>(&*number)) return static_cast<double>(*i);
        return std::get<double>(*number);
    }
    case Kind::array:
    case Kind::dictionary: return 0;
    }
    return 0;
}

// Booleans become "1" or "0", which the numeric and boolean reads convert back.
std::optional<std::string> DefaultsValue::asString() const {
    switch (kind()) {
    case Kind::boolean: return std::string(*ifBool() ? "1" : "0");
    case Kind::integer: return std::to_string(*ifInteger());
    case Kind::real: return shortestText(*ifReal());
    case Kind::string: return *ifString();
    case Kind::array:
    case Kind::dictionary: return std::nullopt;
    }
    return std::nullopt;
}

// Searches containers to any depth; an empty one is finite, and so is text such as "inf".
bool DefaultsValue::isFinite() const {
    switch (kind()) {
    case Kind::real: return std::isfinite(*ifReal());
    case Kind::array:
        for (const auto& element : *ifArray())
            if (!element.isFinite()) return false;
        return true;
    case Kind::dictionary:
        for (const auto& [key, element] : *ifDictionary())
            if (!element.isFinite()) return false;
        return true;
    default: return true;
    }
}

// The replace handler writes U+FFFD for invalid UTF-8, where the default would throw. A double
// that isn't finite is dumped as null, so isFinite has to be asked beforehand.
std::string DefaultsValue::toJson(bool indented) const {
    return toNode(*this).dump(indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The root need not be an object: "5" gives an integer. Callers that need a dictionary must check
// the kind.
std::optional<DefaultsValue> DefaultsValue::fromJson(std::string_view text) {
    nlohmann::json node;
    if (!json::parse(text, node)) return std::nullopt;
    return fromNode(node, 0);
}

} // namespace platform
