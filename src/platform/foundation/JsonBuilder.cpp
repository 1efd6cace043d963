/*
 * Builds JSON values in memory and writes them as text, around one nlohmann ordered_json that
 * keeps members in the order they were set. A static maker picks the kind of value, then set and
 * push move finished values into an object or array. Both return the builder itself, so calls can
 * be chained up to the final dump.
 */
#include "platform/foundation/JsonBuilder.hpp"

#include <nlohmann/json.hpp>

#include <cassert>

namespace platform::json {

// The other members dereference the pointer without a check. A moved-from builder has none, so it
// may just be assigned to or destroyed.
Builder::Builder() : json_(std::make_unique<nlohmann::ordered_json>()) {}
Builder::Builder(const Builder& other) : json_(std::make_unique<nlohmann::ordered_json>(*other.json_)) {}
Builder::Builder(Builder&& other) noexcept = default;
Builder& Builder::operator=(const Builder& other) {
    if (this != &other) json_ = std::make_unique<nlohmann::ordered_json>(*other.json_);
    return *this;
}
Builder& Builder::operator=(Builder&& other) noexcept = default;
Builder::~Builder() = default;

Builder Builder::object() {
    Builder b;
    *b.json_ = nlohmann::ordered_json::object();
    return b;
}

Builder Builder::array() {
    Builder b;
    *b.json_ = nlohmann::ordered_json::array();
    return b;
}

Builder Builder::number(double value) {
    Builder b;
    *b.json_ = value;
    return b;
}

Builder Builder::integer(std::int64_t value) {
    Builder b;
    *b.json_ = value;
    return b;
}

Builder Builder::boolean(bool value) {
    Builder b;
    *b.json_ = value;
    return b;
}

Builder Builder::string(std::string_view value) {
    Builder b;
    *b.json_ = std::string(value);
    return b;
}

// Setting a key again replaces its value and keeps its first position.
Builder& Builder::set(std::string_view key, Builder value) {
    assert(json_->is_object());
    (*json_)[std::string(key)] = std::move(*value.json_);
    return *this;
}

Builder& Builder::push(Builder value) {
    assert(json_->is_array());
    json_->push_back(std::move(*value.json_));
    return *this;
}

std::string Builder::dump() const {
    // Invalid UTF-8 in a string is replaced rather than thrown: writing a record never fails.
    return json_->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace platform::json
