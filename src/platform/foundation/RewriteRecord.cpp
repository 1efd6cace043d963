#include "platform/foundation/RewriteRecord.hpp"

#include "platform/foundation/Log.hpp"

#include <cstdint>
#include <cstdio>

namespace platform::rewrite_record {

namespace {

/// FNV-1a, 64 bits: tells the content a copy recorded from one cut or changed since.
std::uint64_t digestOf(std::string_view bytes) {
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : bytes) {
        digest ^= byte;
        digest *= 0x100000001b3ULL;
    }
    return digest;
}

/// The copy's first line: the mark, the form's number, then the length and digest of each content.
std::string header(std::string_view earlier, std::string_view writing) {
    return stringf("%s 1 %zu %016llx %zu %016llx\n", std::string(mark).c_str(), earlier.size(),
                   static_cast<unsigned long long>(digestOf(earlier)), writing.size(),
                   static_cast<unsigned long long>(digestOf(writing)));
}

} // namespace

std::string content(const std::string& earlier, const std::string& writing) {
    return header(earlier, writing) + earlier + writing;
}

std::optional<Record> parse(const std::string& text) {
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos || text.compare(0, mark.size(), mark) != 0) return std::nullopt;
    unsigned long long earlierSize = 0, writingSize = 0, unused = 0;
    const std::string line = text.substr(0, lineEnd + 1);
    if (std::sscanf(line.c_str() + mark.size(), " 1 %llu %llx %llu %llx", &earlierSize, &unused, &writingSize,
                    &unused) != 4 ||
        earlierSize > text.size() - line.size() || writingSize != text.size() - line.size() - earlierSize)
        return std::nullopt;
    Record record{text.substr(line.size(), earlierSize), text.substr(line.size() + earlierSize)};
    // The line written again from the contents read: it holds their digests only when the copy is whole.
    if (header(record.earlier, record.writing) != line) return std::nullopt;
    return record;
}

State stateOf(const std::string& now, const Record& record) {
    const std::string& earlier = record.earlier;
    const std::string& writing = record.writing;
    if (now == writing) return State::finished;
    if (now == earlier) return State::untouched;
    if (now.size() > earlier.size()) return writing.starts_with(now) ? State::cut : State::changed;
    if (now.size() < earlier.size()) return State::changed;
    // The new content up to some byte and the earlier one from there: the head that agrees with the new
    // content must reach the tail that agrees with the earlier one.
    std::size_t newHead = 0;
    while (newHead < now.size() && newHead < writing.size() && now[newHead] == writing[newHead]) ++newHead;
    std::size_t earlierTail = now.size();
    while (earlierTail > 0 && now[earlierTail - 1] == earlier[earlierTail - 1]) --earlierTail;
    return earlierTail <= newHead ? State::cut : State::changed;
}

} // namespace platform::rewrite_record
