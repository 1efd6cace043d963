// Feeds arbitrary bytes as a settings file and as a launch argument, and reads every key back through
// the typed conversions the program uses. A store that cannot use the file reads empty; a crash, a
// sanitizer report or an escaping exception is a finding. The same bytes are read as the copy a rewrite
// in place keeps: one that is accepted must be exactly what a rewrite of its two contents writes, and
// tell the rewrite's start and end apart.

#include "support/FuzzFiles.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/RewriteRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

volatile double sink;

void readAll(const platform::DefaultsValue& value) {
    sink = value.asDouble() + static_cast<double>(value.asInteger()) + value.asBool();
    if (const auto text = value.asString()) sink = static_cast<double>(text->size());
    sink = static_cast<double>(value.toJson().size());
}

void readAsARewritesCopy(const std::string& text) {
    namespace record = platform::rewrite_record;
    if (const auto copy = record::parse(text)) {
        if (record::content(copy->earlier, copy->writing) != text) std::abort();
        if (record::stateOf(copy->writing, *copy) != record::State::finished) std::abort();
        if (copy->earlier != copy->writing && record::stateOf(copy->earlier, *copy) != record::State::untouched)
            std::abort();
    }
    // The bytes as the file a rewrite of a small settings file left.
    static const record::Record rewrite{"{\n  \"a\": 1\n}\n", "{\n  \"a\": 1,\n  \"b\": \"two\"\n}\n"};
    sink = static_cast<double>(record::stateOf(text, rewrite));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    readAsARewritesCopy(text);
    if (const auto value = platform::DefaultsValue::fromJson(text)) readAll(*value);

    platform::Defaults::setArguments({"-fuzz", text});
    if (const auto argument = platform::Defaults::argument("fuzz")) readAll(*argument);

    const platform::Defaults store(fuzzfiles::write("settings.json", bytes, size));
    if (const auto value = platform::DefaultsValue::fromJson(text); value && value->ifDictionary())
        for (const auto& [key, element] : *value->ifDictionary()) {
            if (const auto stored = store.object(key)) readAll(*stored);
            sink = store.doubleValue(key) + static_cast<double>(store.integer(key)) + store.boolean(key);
            if (const auto array = store.array(key)) sink = static_cast<double>(array->size());
            if (const auto dictionary = store.dictionary(key)) sink = static_cast<double>(dictionary->size());
        }
    return 0;
}
