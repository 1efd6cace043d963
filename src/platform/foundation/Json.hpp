#pragma once

#include "platform/foundation/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// Strict decoding of JSON documents into plain value records.
///
/// The rules every data file follows: keys equal the field names (case-sensitive); keys a record does
/// not list are ignored; an optional key may be absent or null; a missing required key, null for a
/// required key or a value of the wrong type anywhere rejects the whole document. A key that holds an
/// integer accepts a number with an integral value (24 or 24.0) and rejects a fraction (24.5) or a value
/// outside the field's range. Decoders apply no defaults: readers do, where they read the field.
///
/// A record decodes itself with a static `T decode(const platform::json::Value&)`; the helpers below
/// cover numbers, booleans, strings, arrays, fixed-size arrays, string-keyed maps and optionals.
/// Every failure throws `DecodeError`, whose description names the path of the offending value
/// (for example `sites[2].keyframes[0].t: missing required key`).
namespace platform::json {

class DecodeError : public Error {
public:
    static constexpr const char* kDomain = "Nimbrel.json";
    DecodeError(std::string path, const std::string& problem);
    /// The path of the value that failed ("" for the document itself).
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

class Value;
template <class T, class Enable = void> struct Decode;

/// One value inside a parsed document, with its path for error messages. A Value refers into its
/// Document and must not outlive it.
class Value {
public:
    Value(const nlohmann::ordered_json& node, std::string path);

    const std::string& path() const noexcept { return path_; }

    bool isNull() const;
    bool isObject() const;
    bool isArray() const;
    bool isNumber() const;
    bool isString() const;
    bool isBool() const;

    /// Any JSON number (always finite: the parser refuses numbers beyond the range of a double).
    double number() const;
    /// A number with an integral value within [min, max].
    std::int64_t integer(std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                         std::int64_t max = std::numeric_limits<std::int64_t>::max()) const;
    bool boolean() const;
    std::string string() const;

    /// Arrays.
    std::size_t size() const;
    Value operator[](std::size_t index) const;
    std::vector<Value> elements() const;

    /// Objects. `contains` is true for a present, non-null key. `at` is a required key (missing or null
    /// throws); `find` an optional one (absent or null gives nullopt).
    std::vector<std::string> keys() const;
    bool contains(std::string_view key) const;
    Value at(std::string_view key) const;
    std::optional<Value> find(std::string_view key) const;
    /// Every member in document order, null values included.
    std::vector<std::pair<std::string, Value>> entries() const;

    template <class T> T as() const { return Decode<T>::from(*this); }
    template <class T> T required(std::string_view key) const { return at(key).as<T>(); }
    template <class T> std::optional<T> optional(std::string_view key) const {
        if (auto v = find(key)) return v->as<T>();
        return std::nullopt;
    }

    /// Rejects the document at this value.
    [[noreturn]] void fail(std::string_view problem) const;

    /// The underlying node, for the rare reader that needs the raw JSON (for example to copy it out).
    const nlohmann::ordered_json& raw() const noexcept { return *node_; }

private:
    void expectObject() const;
    void expectArray() const;
    std::string childPath(std::string_view key) const;

    const nlohmann::ordered_json* node_;
    std::string path_;
};

/// A parsed document. Parsing rejects malformed JSON and documents nested too deep (see `parse`) with a
/// DecodeError at the path "".
class Document {
public:
    static Document parse(std::string_view text);
    Value root() const;

private:
    explicit Document(std::shared_ptr<const nlohmann::ordered_json> json) : json_(std::move(json)) {}
    std::shared_ptr<const nlohmann::ordered_json> json_;
};

/// The deepest nesting of arrays and objects a document may have. The parser recurses once per level,
/// so a deeper document is refused as not valid JSON before it runs.
inline constexpr std::size_t kMaxNesting = 256;

/// Whether the arrays and objects of `text` nest at most `kMaxNesting` deep (brackets inside strings
/// do not count). Linear in the text and without recursion.
bool withinNestingLimit(std::string_view text) noexcept;

/// Parses `text` into `out`; false for malformed JSON and for documents nested deeper than
/// `kMaxNesting`. Every reader of JSON text in the program parses through these.
bool parse(std::string_view text, nlohmann::json& out);
bool parse(std::string_view text, nlohmann::ordered_json& out);

/// Parses `text` and decodes its root as T.
template <class T> T decode(std::string_view text) { return Document::parse(text).root().as<T>(); }

// ---- Decode<T>: how each kind of field is read ------------------------------------------------

/// Records: `static T decode(const Value&)`.
template <class T, class Enable> struct Decode {
    static T from(const Value& v) { return T::decode(v); }
};

template <> struct Decode<Value> {
    static Value from(const Value& v) { return v; }
};
template <> struct Decode<double> {
    static double from(const Value& v) { return v.number(); }
};
template <> struct Decode<float> {
    static float from(const Value& v) { return static_cast<float>(v.number()); }
};
template <> struct Decode<bool> {
    static bool from(const Value& v) { return v.boolean(); }
};
template <> struct Decode<std::string> {
    static std::string from(const Value& v) { return v.string(); }
};
/// Integers of any width: integral value and within the type's range.
template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T from(const Value& v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            return static_cast<T>(v.integer(0, std::numeric_limits<std::int64_t>::max()));
        } else {
            return static_cast<T>(v.integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        }
    }
};
template <class T> struct Decode<std::vector<T>> {
    static std::vector<T> from(const Value& v) {
        std::vector<T> out;
        const std::size_t n = v.size();
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(v[i].template as<T>());
        return out;
    }
};
/// Fixed-size arrays need exactly N elements.
template <class T, std::size_t N> struct Decode<std::array<T, N>> {
    static std::array<T, N> from(const Value& v) {
        if (v.size() != N) v.fail("expected an array of " + std::to_string(N) + " elements");
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = v[i].template as<T>();
        return out;
    }
};
/// A null element inside an array or map decodes as nullopt.
template <class T> struct Decode<std::optional<T>> {
    static std::optional<T> from(const Value& v) {
        if (v.isNull()) return std::nullopt;
        return v.template as<T>();
    }
};
template <class T> struct Decode<std::map<std::string, T>> {
    static std::map<std::string, T> from(const Value& v) {
        std::map<std::string, T> out;
        for (const auto& [key, value] : v.entries()) out.emplace(key, value.template as<T>());
        return out;
    }
};

} // namespace platform::json
