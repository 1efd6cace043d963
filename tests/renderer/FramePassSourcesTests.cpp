// What each pass's sources use of the frame against what the pass declares. The write audit sees a write
// the pass did not declare; a read it did not declare is seen by nothing at run time. This reads the
// sources of every pass and finds each member of the `FrameContext` they use: a member of a field the
// pass declares in none of its stages fails. Coarse: a pass's files count as a whole, over all its stages.

#include "atmosphere/EyeAdaptation.hpp"
#include "renderer/FrameAudit.hpp"
#include "renderer/FramePasses.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace renderer {
namespace {

namespace fs = std::filesystem;

/// The files of `renderer/passes/` (without their extension) and the passes whose calls run their code.
/// The terrain renderer draws the ground and the sky over it in the slots the terrain pass makes.
struct Sources {
    std::vector<std::string> files;
    std::vector<std::string> passes;
};
const std::vector<Sources> sources = {
    {{"TerrainPass", "TerrainRenderer", "TerrainPipelines"}, {"terrain", "groundSky", "meshGroundSky"}},
    {{"GroundSkyPass"}, {"groundSky", "meshGroundSky"}},
    {{"LabelPass"}, {"labels"}},
    {{"ModelsPass"}, {"models"}},
    {{"SkyPass"}, {"sky"}},
    {{"CloudDeckPass"}, {"cloudDeck"}},
    {{"EarthPass"}, {"earth"}},
    {{"VolumePass"}, {"volume"}},
    {{"RingsPass"}, {"rings"}},
    {{"GiantPass"}, {"giant"}},
    {{"SpaceWeatherPass"}, {"spaceWeather"}},
    {{"SpacePass"}, {"space"}},
    {{"MeshBodyPass"}, {"meshBody"}},
    {{"ComaPass"}, {"coma"}},
    {{"StarPass"}, {"star"}},
    {{"OcculterPass"}, {"occulter"}},
    {{"CometsPass"}, {"comets"}},
};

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

    std::set<std::string> scannedFiles, coveredPasses;
    std::string undeclared;
    for (const Sources& group : sources) {
        FrameFields fields;
        for (const std::string& pass : group.passes) {
            ASSERT_TRUE(declared.contains(pass)) << pass << " is no pass of the list";
            fields = fields | declared.at(pass);
            coveredPasses.insert(pass);
        }
        for (const std::string& file : group.files)
            for (const char* extension : {".hpp", ".cpp"}) {
                const fs::path path = passFolder / (file + extension);
                if (!fs::exists(path)) continue;
                scannedFiles.insert(path.filename().string());
                for (const std::string& member : membersUsed(text(path))) {
                    const FrameFields of = fieldsOf(member, rows);
                    EXPECT_FALSE(of.empty()) << path.filename().string() << " uses " << member
                                             << ", which no row of the audit covers";
                    if (of.empty() || of.has(FrameField::rendererSet) || !(of & fields).empty()) continue;
                    undeclared += "\n  " + group.passes.front() + " (" + path.filename().string() + ") uses " +
                                  member;
                }
            }
    }
    EXPECT_EQ(undeclared, "") << "members of fields the pass declares in none of its stages:";

    // Every pass and every source file of the passes is scanned.
    for (const auto& pass : list.passes()) EXPECT_TRUE(coveredPasses.contains(std::string(pass->name()))) << pass->name();
    for (const auto& entry : fs::directory_iterator(passFolder))
        EXPECT_TRUE(scannedFiles.contains(entry.path().filename().string())) << entry.path().filename();
}

} // namespace
} // namespace renderer
