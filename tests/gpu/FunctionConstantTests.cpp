// The function constants' table against the shaders that read the constants and the sources that set
// them: an index means one thing, under one name, with one default, everywhere.

#include "gpu/FunctionConstants.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gpu::constant::Type;

// Reads a whole file into one string for the two tests that scan the tree. A file that can't be
// opened gives an empty string, which holds no constants, so the shader test also counts the files
// in which it saw one.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Spells a table entry's default as the shader must write it, because shaderFaults compares text
// and not values. A uint default of 3 becomes 3u, so 3 or 0x3u in a shader is reported; a boolean
// is true for a nonzero value.
std::string glslDefault(const gpu::constant::FunctionConstant& entry) {
    if (entry.type == Type::boolean) return entry.defaultValue ? "true" : "false";
    return std::to_string(entry.defaultValue) + "u";
}

/// What is wrong with one shader's constants, one line per fault. A shader may name a constant only in
/// its default (`#ifndef` and `#define NB_CONSTANT_<i> <default>`) and in one declaration
/// `const <type> <name> = NB_CONSTANT_<i>;`, with the table's name, type and default.
std::vector<std::string> shaderFaults(const std::string& text) {
    // Finds a mention anywhere in a line. The three patterns below must match the whole line, so a
    // mention in any other shape, even in a shader comment, ends up as a fault.
    static const std::regex use(R"re(NB_CONSTANT_([0-9]+))re");
    static const std::regex guard(R"re(^\s*#ifndef NB_CONSTANT_([0-9]+)\s*$)re");
    // The default has to be a single token with nothing but blanks after it. A trailing comment
    // stops the match, and the line is then reported as a read without a name.
    static const std::regex fallback(R"re(^\s*#define NB_CONSTANT_([0-9]+) (\S+)\s*$)re");
    static const std::regex declaration(R"re(^\s*const (bool|uint) (\w+) = NB_CONSTANT_([0-9]+);\s*$)re");
    std::vector<std::string> faults;
    std::set<std::uint32_t> declared, defaulted;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, use)) continue;
        std::smatch m;
        // The guard is skipped without a look at its index, since the define and the declaration
        // carry what is compared with the table.
        if (std::regex_match(line, m, guard)) continue;
        // The order matters for m: once the fallback matches, the declaration is not tried, so m
        // still holds the fallback's groups.
        if (std::regex_match(line, m, fallback) || std::regex_match(line, m, declaration)) {
            // A match counts the whole line as well as its groups: the declaration's three groups
            // give 4, the fallback's two give 3. The index is group 3 in the first and group 1 in
            // the second.
            const bool isDeclaration = m.size() == 4;
            const auto index = std::uint32_t(std::stoul(m[isDeclaration ? 3 : 1].str()));
            const auto* entry = gpu::constant::find(index);
            if (!entry) {
                faults.push_back("index " + std::to_string(index) + " is not in the table: " + line);
                // An unknown index enters neither set, so it isn't reported again below for a
                // missing partner.
                continue;
            }
            if (isDeclaration) {
                // Recorded before the name and type are compared, so a misnamed declaration yields
                // one fault and not also a missing one.
                declared.insert(index);
                const std::string type = entry->type == Type::boolean ? "bool" : "uint";
                if (m[2].str() != entry->name || m[1].str() != type)
                    faults.push_back("index " + std::to_string(index) + " is " + type + " " +
                                     std::string(entry->name) + " in the table: " + line);
            } else {
                defaulted.insert(index);
                if (m[2].str() != glslDefault(*entry))
                    faults.push_back("index " + std::to_string(index) + " defaults to " + glslDefault(*entry) +
                                     " in the table: " + line);
            }
            continue;
        }
        faults.push_back("a constant read without its name: " + line);
    }
    // Both sets are complete only after the last line, so a define and its declaration may come in
    // either order.
    for (auto index : defaulted)
        if (!declared.count(index)) faults.push_back("index " + std::to_string(index) + " has no declaration");
    for (auto index : declared)
        if (!defaulted.count(index)) faults.push_back("index " + std::to_string(index) + " has no default");
    return faults;
}

/// The lines of a source that set a constant by a bare number.
std::vector<std::string> literalIndices(const std::string& text) {
    static const std::regex literal(R"re(\.set(Bool|UInt|Int|Float)\(\s*[0-9])re");
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, literal)) found.push_back(line);
    return found;
}

TEST(FunctionConstants, TheTableGivesEachIndexAndEachNameOnce) {
    std::set<std::uint32_t> indices;
    std::set<std::string_view> names;
    for (const auto& entry : gpu::constant::table) {
        EXPECT_TRUE(indices.insert(entry.index).second) << "index " << entry.index << " twice";
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
        // Compares addresses: the lookup must return this very entry, not an equal one.
        EXPECT_EQ(gpu::constant::find(entry.index), &entry);
    }
    // 99 has to stay out of the table, because a case in the next test uses it as an unknown
    // index.
    EXPECT_EQ(gpu::constant::find(99), nullptr);
}

TEST(FunctionConstants, TheShaderCheckFindsEachKindOfFault) {
    const std::string good = "#ifndef NB_CONSTANT_14\n#define NB_CONSTANT_14 false\n#endif\n"
                              "const bool lowEnd = NB_CONSTANT_14;\nvoid f() { if (lowEnd) return; }\n";
    EXPECT_TRUE(shaderFaults(good).empty());
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"an inline read", good + "bool g() { return NB_CONSTANT_14; }\n"},
        {"another name", "#define NB_CONSTANT_14 false\nconst bool lowEndClass = NB_CONSTANT_14;\n"},
        {"another type", "#define NB_CONSTANT_14 false\nconst uint lowEnd = NB_CONSTANT_14;\n"},
        {"another default", "#define NB_CONSTANT_14 true\nconst bool lowEnd = NB_CONSTANT_14;\n"},
        {"an index not in the table", "#define NB_CONSTANT_99 false\nconst bool spare = NB_CONSTANT_99;\n"},
        {"a default never declared", "#define NB_CONSTANT_14 false\n"},
        {"a declaration without its default", "const bool lowEnd = NB_CONSTANT_14;\n"},
    };
    // Asks for at least one fault, not a particular message; the label tells which case slipped
    // through.
    for (const auto& c : bad) EXPECT_FALSE(shaderFaults(c.text).empty()) << c.what;
}

TEST(FunctionConstants, EveryShaderReadsConstantsByTheTablesNames) {
    const fs::path shaders = fs::path(NIMBREL_SOURCE_DIR) / "shaders";
    int read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(shaders)) {
        if (entry.path().extension() != ".glsl") continue;
        const std::string text = readFile(entry.path());
        if (text.find("NB_CONSTANT_") != std::string::npos) ++read;
        for (const auto& fault : shaderFaults(text)) ADD_FAILURE() << entry.path().filename().string() << ": " << fault;
    }
    // Without this count a wrong folder or a renamed prefix would let the test pass having
    // compared nothing.
    EXPECT_GT(read, 0) << "no shader read a constant: is " << shaders << " the shaders' folder?";
}

TEST(FunctionConstants, NoSourceSetsAConstantByANumber) {
    // Tries the pattern on one line it must catch and one it must leave alone, so that silence
    // over the sources means something.
    EXPECT_EQ(literalIndices("    constants.setBool(14, true);").size(), 1u);
    EXPECT_TRUE(literalIndices("    constants.setBool(gpu::constant::lowEnd, true);").empty());
    const fs::path src = fs::path(NIMBREL_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        // The generic form uses forward slashes on every platform, which the prefix test on the
        // next line relies on.
        const std::string path = entry.path().lexically_relative(src).generic_string();
        if (path.starts_with("platform/")) continue; // the GPU layer's own constants are its callers'
        for (const auto& line : literalIndices(readFile(entry.path())))
            ADD_FAILURE() << path << " sets a constant by its number: " << line;
    }
}

} // namespace
