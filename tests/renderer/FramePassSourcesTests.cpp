// What each pass's sources use of the frame against what the pass declares. The write audit sees a write
// the pass did not declare; a read it did not declare is seen by nothing at run time. This reads the
// sources of every pass and finds each member of the `FrameContext` they use: a member of a field the
// pass declares in none of its stages fails. Coarse: a pass's files count as a whole, over all its stages.
// A pass's files are named for its class; a file of `renderer/passes/` that is no pass's (the terrain
// renderer's) counts for every pass whose files include it.

#include "atmosphere/EyeAdaptation.hpp"
#include "renderer/FrameAudit.hpp"
#include "renderer/FramePasses.hpp"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

namespace renderer {
namespace {

namespace fs = std::filesystem;

const fs::path passFolder = fs::path(NIMBREL_SOURCE_DIR) / "src" / "renderer" / "passes";

std::string text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The members (with the record's members after "uniforms.") used through every `FrameContext` a file
/// is handed or names.
std::set<std::string> membersUsed(const std::string& source) {
    std::set<std::string> names;
    const std::regex declared(R"((?:^|[^:\w])FrameContext\s*&\s*(\w+))");
    for (std::sregex_iterator it(source.begin(), source.end(), declared), end; it != end; ++it)
        names.insert((*it)[1].str());
    std::set<std::string> members;
    for (const std::string& name : names) {
        const std::regex use("\\b" + name + R"(\.(\w+)((?:\.\w+)*))");
        for (std::sregex_iterator it(source.begin(), source.end(), use), end; it != end; ++it)
            members.insert((*it)[1].str() + ((*it)[1].str() == "uniforms" ? (*it)[2].str() : ""));
    }
    return members;
}

/// Every row of the audit's table by what it covers: a member's name, or "uniforms." and the record's
/// member.
std::map<std::string, FrameFields> fieldsByRow() {
    std::map<std::string, FrameFields> rows;
    for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i) {
        const auto field = static_cast<FrameField>(i);
        for (const std::string_view covers : FrameAudit::rowsOf(field))
            rows[std::string(covers)] = rows[std::string(covers)] | FrameFields{field};
    }
    return rows;
}

/// The fields a use of a member belongs to: a record member's row, the longest that names it, or the
/// record's base; the record as a whole, any of its fields.
FrameFields fieldsOf(const std::string& member, const std::map<std::string, FrameFields>& rows) {
    using enum FrameField;
    if (member == "uniforms") return {recordBase, exposure, sky, sunlight};
    for (std::string path = member; path.find('.') != std::string::npos; path.erase(path.rfind('.')))
        if (const auto found = rows.find(path); found != rows.end()) return found->second;
    if (member.rfind("uniforms.", 0) == 0) return {recordBase};
    const auto found = rows.find(member);
    return found != rows.end() ? found->second : FrameFields{};
}

/// The class of a pass, which names its files.
std::string className(const FramePass& pass) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(pass).name(), nullptr, nullptr, &status), std::free);
    const std::string name = status == 0 ? demangled.get() : typeid(pass).name();
    return name.substr(name.rfind(':') + 1);
}

/// The files of `renderer/passes/` by their name without the extension, each with its text.
std::map<std::string, std::string> passFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(passFolder))
        files[entry.path().stem().string()] += text(entry.path());
    return files;
}

/// The passes each file counts for: a pass's own for the passes of its class, any other for the passes
/// whose files include it, directly or through another such file.
std::map<std::string, std::set<std::string>> passesByFile(const FramePassList& list,
                                                           const std::map<std::string, std::string>& files) {
    std::map<std::string, std::set<std::string>> passes;
    for (const auto& pass : list.passes()) passes[className(*pass)].insert(std::string(pass->name()));
    const std::set<std::string> own = [&] {
        std::set<std::string> names;
        for (const auto& [file, users] : passes) names.insert(file);
        return names;
    }();
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [file, source] : files)
            for (const auto& [helper, unused] : files) {
                if (own.contains(helper) || source.find("renderer/passes/" + helper + ".hpp") == std::string::npos)
                    continue;
                for (const std::string& user : std::set<std::string>(passes[file]))
                    grew = passes[helper].insert(user).second || grew;
            }
    }
    return passes;
}

TEST(FramePassSources, EveryPassDeclaresTheFieldsOfTheFrameItsSourcesUse) {
    atmosphere::EyeAdaptation eye;
    const FrameResources resources;
    const FramePassList list = std::move(makeFramePasses(resources, eye).list);
    std::map<std::string, FrameFields> declared;
    for (const auto& pass : list.passes()) {
        FrameFields fields;
        for (unsigned bit = 0; bit <= 9; ++bit) {
            const FieldAccess access = pass->access(static_cast<FramePass::Stage>(1u << bit));
            fields = fields | access.reads | access.writes;
        }
        declared[std::string(pass->name())] = fields;
    }
    const auto rows = fieldsByRow();
    const auto files = passFiles();
    const auto passes = passesByFile(list, files);

    std::string undeclared;
    for (const auto& [file, source] : files) {
        const auto users = passes.find(file);
        ASSERT_TRUE(users != passes.end() && !users->second.empty()) << file << " counts for no pass";
        FrameFields fields;
        for (const std::string& pass : users->second) fields = fields | declared.at(pass);
        for (const std::string& member : membersUsed(source)) {
            const FrameFields of = fieldsOf(member, rows);
            EXPECT_FALSE(of.empty()) << file << " uses " << member << ", which no row of the audit covers";
            if (of.empty() || of.has(FrameField::rendererSet) || !(of & fields).empty()) continue;
            std::string names;
            for (const std::string& pass : users->second) names += (names.empty() ? "" : ", ") + pass;
            undeclared += "\n  " + file + " of " + names + " uses " + member;
        }
    }
    EXPECT_EQ(undeclared, "") << "members of fields the pass declares in none of its stages:";
}

} // namespace
} // namespace renderer
