/*
 * Checks that JSON text decodes into typed records, and that a failure rejects the whole document
 * with the path of the offending value. Point and Doc each supply a static decode that pulls
 * fields from a Value; Doc asks for a vector of Point, which leads into Point's decode for each
 * element. The later tests go through Document::parse directly, to look at the integer rules and
 * the nesting limit on their own.
 */
#include "platform/foundation/Json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::json::DecodeError;
using platform::json::Value;

namespace {

// The smallest record, with one required and one optional key. It is used inside Doc, so its
// errors carry a path such as points[1].x.
struct Point {
    double x;
    std::optional<int> tag;
    static Point decode(const Value& v) { return {v.required<double>("x"), v.optional<int>("tag")}; }
};

// Covers the container kinds: a list of records, a fixed-size array and a string-keyed map. The
// initializer in decode fills the members by position, so it must keep their order.
struct Doc {
    std::string name;
    std::vector<Point> points;
    std::optional<std::array<double, 3>> colour;
    std::optional<std::map<std::string, int>> counts;
    static Doc decode(const Value& v) {
        return {v.required<std::string>("name"), v.required<std::vector<Point>>("points"),
                v.optional<std::array<double, 3>>("colour"), v.optional<std::map<std::string, int>>("counts")};
    }
};

} // namespace

TEST(Json, DecodesRecordsAndIgnoresUnknownKeys) {
    // The second point's "extra" and the top-level "unknown" have no field and must not cause an
    // error.
    const auto d = platform::json::decode<Doc>(
        R"({"name":"a","points":[{"x":1.5},{"x":2,"tag":24.0,"extra":[1,2]}],"colour":null,"unknown":{"deep":true},
            "counts":{"b":2,"a":1}})");
    EXPECT_EQ(d.name, "a");
    ASSERT_EQ(d.points.size(), 2u);
    EXPECT_DOUBLE_EQ(d.points[0].x, 1.5);
    EXPECT_FALSE(d.points[0].tag.has_value());
    // The text says 24.0, yet an int field takes it because the value has no fraction.
    EXPECT_EQ(d.points[1].tag, 24);
    EXPECT_FALSE(d.colour.has_value()); // null counts as absent for an optional key
    ASSERT_TRUE(d.counts.has_value());
    EXPECT_EQ(d.counts->at("a"), 1);
}

TEST(Json, RejectsTheWholeDocumentAndNamesThePath) {
    struct Case {
        const char* json;
        const char* path;
    };
    // Paths join keys with dots and give array positions in brackets, counted from 0, so the
    // second point's x is points[1].x. The path is empty when the document itself is at fault.
    // That includes 1e400: it fails while the text is being parsed, before any field is decoded,
    // so no path to x is reported.
    const Case cases[] = {
        {R"({"points":[]})", "name"},                                      // missing required key
        {R"({"name":null,"points":[]})", "name"},                          // null for a required key
        {R"({"name":"a","points":[{"x":1},{"x":"2"}]})", "points[1].x"},  // wrong type deep inside
        {R"({"name":"a","points":[{"x":1,"tag":24.5}]})", "points[0].tag"}, // fraction for an integer
        {R"({"name":"a","points":[{"x":1,"tag":3000000000}]})", "points[0].tag"}, // out of the field's range
        {R"({"name":"a","points":[],"colour":[1,2]})", "colour"},          // wrong element count
        {R"({"name":"a","points":[],"counts":{"a":null}})", "counts.a"},   // null where a value is required
        {R"({"name":"a","points":{}})", "points"},                         // object for an array
        {R"({"name":"a","points":[],)", ""},                               // not JSON at all
        {R"([1,2])", ""},                                                  // array for the document object
        {R"({"name":"a","points":[{"x":1e400}]})", ""},                    // beyond a double: not valid JSON
        {R"({"name":"a","points":[{"x":-1e999}]})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            platform::json::decode<Doc>(c.json);
            // Reached only when decode did not throw; without it an accepted bad document would
            // pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.path(), c.path) << e.what();
            EXPECT_EQ(e.domain(), DecodeError::kDomain);
        }
    }
}

TEST(Json, IntegerRule) {
    struct Case {
        const char* json;
        std::optional<long long> value; // nullopt: rejected
    };
    // What matters is the value, not the spelling: 24.0 and 1e3 are whole and accepted, 24.5 is
    // not. 2147483647 is the largest 32-bit int, so 2147483648 must be refused, not wrapped to a
    // negative number. Booleans and quoted digits are never converted.
    const Case cases[] = {
        {"24", 24}, {"24.0", 24}, {"-7", -7}, {"24.5", std::nullopt}, {"1e3", 1000},
        {"2147483647", 2147483647LL}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"true", std::nullopt}, {"\"3\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string doc = std::string(R"({"n":)") + c.json + "}";
        if (c.value) {
            EXPECT_EQ(platform::json::Document::parse(doc).root().required<int>("n"), *c.value);
        } else {
            EXPECT_THROW(platform::json::Document::parse(doc).root().required<int>("n"), DecodeError);
        }
    }
    // Unsigned fields reject negative numbers; 64-bit fields take the whole range.
    EXPECT_THROW(platform::json::Document::parse(R"({"n":-1})").root().required<unsigned>("n"), DecodeError);
    // This is 2^53 + 1, which a double cannot hold; going through one would give 9007199254740992.
    EXPECT_EQ(platform::json::Document::parse(R"({"n":9007199254740993})").root().required<long long>("n"),
              9007199254740993LL);
}

TEST(Json, DocumentsNestedTooDeepAreRefusedBeforeParsing) {
    // Alternates objects and arrays so that both kinds count towards the depth: nested(2) is
    // {"k":[1]}. The closing loop runs backwards over the same indices, so each bracket meets its
    // partner.
    const auto nested = [](std::size_t depth, const std::string& inside = "") {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"k\":";
        text += inside.empty() ? "1" : inside;
        for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "]" : "}";
        return text;
    };
    const std::size_t limit = platform::json::kMaxNesting;
    struct Case {
        std::string text;
        bool accepted;
    };
    // The first two rows fix the boundary: exactly kMaxNesting levels pass and one more fails. The
    // row of unclosed brackets shows that the depth check does not depend on the text being well
    // formed.
    const Case cases[] = {
        {nested(limit), true},
        {nested(limit + 1), false},
        {nested(100000), false}, // would overflow the stack of a recursive reader
        {std::string(100000, '['), false},
        // Brackets inside strings, escaped quotes included, do not count.
        {nested(limit, "\"" + std::string(1000, '[') + "\\\"{{{\""), true},
    };
    for (const Case& c : cases) {
        // Only the first 60 characters are traced, as some of these texts run to hundreds of
        // thousands.
        SCOPED_TRACE(c.text.substr(0, 60));
        // The check is asked directly and then through parse, so that the two cannot disagree
        // about the limit.
        EXPECT_EQ(platform::json::withinNestingLimit(c.text), c.accepted);
        if (c.accepted) {
            EXPECT_NO_THROW(platform::json::Document::parse(c.text));
        } else {
            try {
                platform::json::Document::parse(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const DecodeError& e) {
                // Excess depth is reported with the same description as malformed text, so callers
                // cannot tell the two apart by it.
                EXPECT_EQ(e.description(), "document: not valid JSON");
            }
        }
    }
}
