/*
 * Gives checked, read-only access to a parsed JSON tree. Text passes a nesting check and then a
 * parser that reports failure without throwing; the document owns the resulting tree, and values
 * are pointers into it paired with a path. Each step to a child extends that path, and each typed
 * read tests the node's type first, so a mismatch throws an error that says where it happened.
 */
#include "platform/foundation/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace platform::json {

namespace {

// The names carry their article to fit after "found". Integers and fractions share one name, since
// JSON has a single number type.
const char* typeName(const nlohmann::ordered_json& node) {
    switch (node.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::object: return "an object";
    case nlohmann::ordered_json::value_t::array: return "an array";
    case nlohmann::ordered_json::value_t::string: return "a string";
    case nlohmann::ordered_json::value_t::boolean: return "a boolean";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float: return "a number";
    default: return "an unsupported value";
    }
}

} // namespace

// The base class is initialized first, so the description reads the path before it is moved into
// the member.
DecodeError::DecodeError(std::string path, const std::string& problem)
    : Error(kDomain, 1, (path.empty() ? std::string("document") : path) + ": " + problem), path_(std::move(path)) {}

Value::Value(const nlohmann::ordered_json& node, std::string path) : node_(&node), path_(std::move(path)) {}

bool Value::isNull() const { return node_->is_null(); }
bool Value::isObject() const { return node_->is_object(); }
bool Value::isArray() const { return node_->is_array(); }
bool Value::isNumber() const { return node_->is_number(); }
bool Value::isString() const { return node_->is_string(); }
bool Value::isBool() const { return node_->is_boolean(); }

void Value::fail(std::string_view problem) const { throw DecodeError(path_, std::string(problem)); }

double Value::number() const {
    if (!node_->is_number()) fail(std::string("expected a number, found ") + typeName(*node_));
    return node_->get<double>();
}

std::int64_t Value::integer(std::int64_t min, std::int64_t max) const {
    if (!node_->is_number()) fail(std::string("expected an integer, found ") + typeName(*node_));
    std::int64_t result = 0;
    // This test must come first: the library also counts unsigned numbers as integers, and reading
    // one above the signed maximum as signed would change its value.
    if (node_->is_number_unsigned()) {
        const auto u = node_->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail("integer out of range");
        result = static_cast<std::int64_t>(u);
    } else if (node_->is_number_integer()) {
        result = node_->get<std::int64_t>();
    } else {
        const double d = node_->get<double>();
        // The finite test is needed because an infinity equals its own truncation.
        if (!std::isfinite(d) || std::trunc(d) != d) fail("expected an integer, found a fraction");
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) fail("integer out of range");
        result = static_cast<std::int64_t>(d);
    }
    if (result < min || result > max) fail("integer out of range");
    return result;
}

bool Value::boolean() const {
    if (!node_->is_boolean()) fail(std::string("expected a boolean, found ") + typeName(*node_));
    return node_->get<bool>();
}

std::string Value::string() const {
    if (!node_->is_string()) fail(std::string("expected a string, found ") + typeName(*node_));
    return node_->get<std::string>();
}

void Value::expectArray() const {
    if (!node_->is_array()) fail(std::string("expected an array, found ") + typeName(*node_));
}

void Value::expectObject() const {
    if (!node_->is_object()) fail(std::string("expected an object, found ") + typeName(*node_));
}

// The type check matters because the library also gives a size for other kinds: 0 for null, 1 for
// a number.
std::size_t Value::size() const {
    expectArray();
    return node_->size();
}

Value Value::operator[](std::size_t index) const {
    expectArray();
    // The library does not check the index of a const array itself, so this must precede the
    // access.
    if (index >= node_->size()) fail("index " + std::to_string(index) + " out of range");
    return Value((*node_)[index], path_ + "[" + std::to_string(index) + "]");
}

std::vector<Value> Value::elements() const {
    expectArray();
    std::vector<Value> out;
    out.reserve(node_->size());
    for (std::size_t i = 0; i < node_->size(); ++i) out.emplace_back((*node_)[i], path_ + "[" + std::to_string(i) + "]");
    return out;
}

// Names come in document order and include members whose value is null, for which `contains`
// answers false.
std::vector<std::string> Value::keys() const {
    expectObject();
    std::vector<std::string> out;
    out.reserve(node_->size());
    for (auto it = node_->begin(); it != node_->end(); ++it) out.push_back(it.key());
    return out;
}

// A member of the root gets no leading dot: "sites" at the root, then "sites[2].t" further down.
std::string Value::childPath(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

bool Value::contains(std::string_view key) const {
    expectObject();
    auto it = node_->find(key);
    return it != node_->end() && !it->is_null();
}

Value Value::at(std::string_view key) const {
    expectObject();
    auto it = node_->find(key);
    // The error names the path of the absent child, not of this object, so it bypasses `fail`,
    // which would report this value's own path.
    if (it == node_->end()) throw DecodeError(childPath(key), "missing required key");
    if (it->is_null()) throw DecodeError(childPath(key), "null for a required key");
    return Value(*it, childPath(key));
}

std::optional<Value> Value::find(std::string_view key) const {
    expectObject();
    auto it = node_->find(key);
    if (it == node_->end() || it->is_null()) return std::nullopt;
    return Value(*it, childPath(key));
}

std::vector<std::pair<std::string, Value>> Value::entries() const {
    expectObject();
    std::vector<std::pair<std::string, Value>> out;
    out.reserve(node_->size());
    for (auto it = node_->begin(); it != node_->end(); ++it) out.emplace_back(it.key(), Value(*it, childPath(it.key())));
    return out;
}

// Tracks only strings and bracket depth and leaves all other syntax to the parser; "[}" passes
// here. Brackets of both kinds share one count, and the 257th open level ends the scan.
bool withinNestingLimit(std::string_view text) noexcept {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose brackets in the text behind it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // A closing bracket at depth 0 is ignored, which keeps the unsigned count from
            // wrapping around.
            if (++depth > kMaxNesting) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

namespace {

template <class Json> bool parseInto(std::string_view text, Json& out) {
    if (!withinNestingLimit(text)) return false;
    // With exceptions off, malformed text yields a discarded value, which the next line turns into
    // false. After such a failure `out` holds that value; after a nesting refusal it is unchanged.
    out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    return !out.is_discarded();
}

} // namespace

bool parse(std::string_view text, nlohmann::json& out) { return parseInto(text, out); }
bool parse(std::string_view text, nlohmann::ordered_json& out) { return parseInto(text, out); }

Document Document::parse(std::string_view text) {
    auto json = std::make_shared<nlohmann::ordered_json>();
    // The name before "::" still means the namespace, since variables are ignored in that lookup
    // despite the local `json`.
    if (!json::parse(text, *json)) throw DecodeError("", "not valid JSON");
    return Document(std::move(json));
}

// Copies of a document share one tree, so values stay usable while any copy of it lives.
Value Document::root() const { return Value(*json_, ""); }

} // namespace platform::json
