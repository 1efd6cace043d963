// A cache's ledger entry is the last data member of its class, so that it is the first to go: the
// entry's report reads the other members, and a member declared after it would be gone while the entry
// can still be asked. This reads every class of src/ that holds an entry (`MemoryLedger::Entry`, or a
// pointer that owns one) and fails on a data member declared after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The text with its comments and the contents of its string and character literals (raw ones too)
/// blanked, so that neither a brace nor a semicolon in them counts.
std::string code(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            const std::size_t end = std::min(out.find("*/", i + 2), out.size() - 2) + 2;
            for (; i < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
            --i;
        } else if (out[i] == '"' && i > 0 && out[i - 1] == 'R') {
            const std::size_t open = out.find('(', i);
            const std::string close = ")" + out.substr(i + 1, open - i - 1) + "\"";
            const std::size_t end = std::min(out.find(close, open), out.size() - close.size()) + close.size();
            for (++i; i + 1 < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
        } else if (out[i] == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(out[i - 1]))) {
            continue; // a digit separator
        } else if (out[i] == '"' || out[i] == '\'') {
            const char quote = out[i++];
            for (; i < out.size() && out[i] != quote; ++i) {
                if (out[i] == '\\') out[i++] = ' ';
                if (i < out.size()) out[i] = ' ';
            }
        }
    }
    return out;
}

/// Whether the scope that the brace at `open` opens is a class's body.
bool opensClass(const std::string& text, std::size_t open) {
    const std::size_t start = text.find_last_of(";{}", open == 0 ? 0 : open - 1);
    const std::string head = text.substr(start == std::string::npos ? 0 : start + 1, open - (start + 1));
    return std::regex_search(head, std::regex(R"(\b(class|struct)\s+\w+[^()]*$)"));
}

/// The brace that opens the scope around `at`, or npos at namespace level of the file.
std::size_t enclosingOpen(const std::string& text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i-- > 0;) {
        if (text[i] == '}') ++depth;
        if (text[i] == '{' && depth-- == 0) return i;
    }
    return std::string::npos;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\n") + 1 - first);
}

/// Whether a member declaration of a class body (its nested braces left out) declares data: not a type,
/// an alias, a friend, a static or a function.
bool declaresData(std::string declaration) {
    declaration = std::regex_replace(declaration, std::regex(R"(\b(public|protected|private)\s*:)"), " ");
    const auto first = declaration.find_first_not_of(" \t\n");
    if (first == std::string::npos) return false;
    declaration.erase(0, first);
    if (std::regex_search(declaration,
                          std::regex(R"(^(using|friend|static|typedef|enum|struct|class|union|template)\b)")))
        return false;
    // A function's parameters come before any initializer.
    const std::string beforeInitializer = declaration.substr(0, declaration.find('='));
    return beforeInitializer.find('(') == std::string::npos;
}

/// The data members declared after the entry that ends at `end`, up to the end of its class body.
std::vector<std::string> membersAfter(const std::string& text, std::size_t end) {
    std::vector<std::string> after;
    std::string declaration;
    int depth = 0;
    for (std::size_t i = end; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') ++depth;
        if (c == '}' && depth-- == 0) break;
        if (depth > 0 || c == '{' || c == '}') {
            // A body ends the declaration it belongs to when no semicolon follows (a function's).
            if (c == '}' && depth == 0 && text.find_first_not_of(" \t\n", i + 1) != text.find(';', i + 1)) {
                if (declaresData(declaration)) after.push_back(trimmed(declaration));
                declaration.clear();
            }
            continue;
        }
        if (c == ';') {
            if (declaresData(declaration)) after.push_back(trimmed(declaration));
            declaration.clear();
            continue;
        }
        declaration += c;
    }
    return after;
}

struct Finding {
    std::string entry;
    std::vector<std::string> after;
};

/// Every class member of `source` that holds a ledger entry, with the data members declared after it.
std::vector<Finding> entriesOf(const std::string& source) {
    const std::string text = code(source);
    const std::regex entry(R"(MemoryLedger::Entry\s*>?\s*(\w+)\s*[{;=])");
    std::vector<Finding> found;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        const auto at = static_cast<std::size_t>(it->position());
        const std::size_t open = enclosingOpen(text, at);
        if (open == std::string::npos || !opensClass(text, open)) continue;
        // The entry's own declaration ends at the first semicolon outside its initializer.
        std::size_t i = at;
        for (int depth = 0; i < text.size() && !(text[i] == ';' && depth == 0); ++i) {
            if (text[i] == '{') ++depth;
            if (text[i] == '}') --depth;
        }
        found.push_back({(*it)[1].str(), membersAfter(text, i + 1)});
    }
    return found;
}

TEST(MemoryLedgerEntryOrder, TheCheckFindsAMemberDeclaredAfterTheEntry) {
    struct Case {
        const char* what;
        const char* source;
        std::size_t entries;
        bool fault;
    };
    const Case cases[] = {
        {"the entry last", R"(class A { int n_ = 0; platform::MemoryLedger::Entry memory_{"a", [this] { return use(); }}; };)",
         1, false},
        {"a member after it", R"(class A { platform::MemoryLedger::Entry memory_{"a; }", [this] { return use(); }};
             std::uint64_t bytes_ = 0; };)",
         1, true},
        {"a member with a call for its initializer after it",
         R"(struct A { std::unique_ptr<platform::MemoryLedger::Entry> memory_; std::vector<float> v_ = std::vector<float>(4, 0.0f); };)",
         1, true},
        {"functions, types and statics after it", R"(class A : public B<C> {
             platform::MemoryLedger::Entry memory_;
           public:
             platform::MemoryLedger::Use use() const;
             int size() const { if (n_) { return 1; } return 0; }
             struct Corner { int x; };
             using Name = int;
             static constexpr int most = 4;
             friend class Probe;
           };)",
         1, false},
        {"a function's own entry is no member", R"(void f() {
             static auto* memory = new platform::MemoryLedger::Entry("x", [] { return Use{}; });
             platform::MemoryLedger::Entry local{"y", [] { return Use{}; }};
             int n = 0;
           })",
         0, false},
        {"a comment is no member", R"(class A { platform::MemoryLedger::Entry memory_; // int late_;
           /* double later_; */ };)",
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = entriesOf(c.source);
        ASSERT_EQ(found.size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(!found.front().after.empty(), c.fault);
        }
    }
}

TEST(MemoryLedgerEntryOrder, EveryCachesEntryIsTheLastMemberOfItsClass) {
    const fs::path src = fs::path(NIMBREL_SOURCE_DIR) / "src";
    int entries = 0;
    for (const auto& file : fs::recursive_directory_iterator(src)) {
        const auto extension = file.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        std::ifstream in(file.path());
        const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const Finding& finding : entriesOf(source)) {
            ++entries;
            for (const std::string& member : finding.after)
                ADD_FAILURE() << file.path().lexically_relative(src).generic_string() << ": `" << member
                              << "` is declared after the ledger entry `" << finding.entry
                              << "`: declare the entry last, so that it goes first";
        }
    }
    EXPECT_GT(entries, 0) << "no class of the sources holds a ledger entry: the check reads nothing";
}

} // namespace
