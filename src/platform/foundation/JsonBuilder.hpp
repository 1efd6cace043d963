#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// Writing value records back out as JSON, the counterpart of the strict decoding in Json.hpp.
///
/// A record that is written back has `platform::json::Builder encode() const`, which writes the same
/// keys its decoder reads: required fields always, optional fields only when present. Numbers held as
/// doubles are written so that decoding the text gives the same double; integers are written without a
/// fraction.
namespace platform::json {

class Builder;
template <class T, class Enable = void> struct Encode;

/// One JSON value under construction.
class Builder {
public:
    /// null.
    Builder();
    Builder(const Builder& other);
    Builder(Builder&& other) noexcept;
    Builder& operator=(const Builder& other);
    Builder& operator=(Builder&& other) noexcept;
    ~Builder();

    static Builder object();
    static Builder array();
    static Builder number(double value);
    static Builder integer(std::int64_t value);
    static Builder boolean(bool value);
    static Builder string(std::string_view value);

    /// Sets an object member (the value must be an object).
    Builder& set(std::string_view key, Builder value);
    /// Appends to an array (the value must be an array).
    Builder& push(Builder value);

    /// A member written with the encoding of its type.
    template <class T> Builder& field(std::string_view key, const T& value) {
        return set(key, Encode<T>::to(value));
    }
    /// An optional member, written only when present.
    template <class T> Builder& field(std::string_view key, const std::optional<T>& value) {
        if (value) set(key, Encode<T>::to(*value));
        return *this;
    }

    /// Compact JSON text.
    std::string dump() const;
    const nlohmann::ordered_json& raw() const noexcept { return *json_; }

private:
    std::unique_ptr<nlohmann::ordered_json> json_;
};

/// The JSON text of a record or value.
template <class T> std::string encode(const T& value) { return Encode<T>::to(value).dump(); }

// ---- Encode<T>: how each kind of field is written ----------------------------------------------

/// Records: `Builder encode() const`.
template <class T, class Enable> struct Encode {
    static Builder to(const T& v) { return v.encode(); }
};
template <> struct Encode<double> {
    static Builder to(double v) { return Builder::number(v); }
};
template <> struct Encode<float> {
    static Builder to(float v) { return Builder::number(v); }
};
template <> struct Encode<bool> {
    static Builder to(bool v) { return Builder::boolean(v); }
};
template <> struct Encode<std::string> {
    static Builder to(const std::string& v) { return Builder::string(v); }
};
template <class T>
struct Encode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Builder to(T v) { return Builder::integer(static_cast<std::int64_t>(v)); }
};
template <class T> struct Encode<std::vector<T>> {
    static Builder to(const std::vector<T>& v) {
        Builder out = Builder::array();
        for (const auto& element : v) out.push(Encode<T>::to(element));
        return out;
    }
};
template <class T, std::size_t N> struct Encode<std::array<T, N>> {
    static Builder to(const std::array<T, N>& v) {
        Builder out = Builder::array();
        for (const auto& element : v) out.push(Encode<T>::to(element));
        return out;
    }
};
/// An absent element inside an array or map is written as null.
template <class T> struct Encode<std::optional<T>> {
    static Builder to(const std::optional<T>& v) { return v ? Encode<T>::to(*v) : Builder(); }
};
template <class T> struct Encode<std::map<std::string, T>> {
    static Builder to(const std::map<std::string, T>& v) {
        Builder out = Builder::object();
        for (const auto& [key, value] : v) out.set(key, Encode<T>::to(value));
        return out;
    }
};

} // namespace platform::json
