#include "platform/gpu/Library.hpp"

#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace gpu {

namespace {

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    // A blank line ends here, since the substring below needs a real start. Trimming `\r` lets
    // files with CRLF line ends match as well.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// nullopt means the file could not be opened. An empty file gives an empty string, so callers can
// tell the two apart.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// `#pragma nb_function(<stage>, <name>[, <glsl function>])` lines of a source.
struct Declaration {
    FunctionType type;
    std::string name;
    std::string entry;
};

std::vector<Declaration> declarations(const std::string& text, const std::string& path) {
    std::vector<Declaration> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string t = trim(line);
        if (t.rfind("#pragma", 0) != 0) continue;
        const std::string rest = trim(std::string_view(t).substr(7));
        if (rest.rfind("nb_function", 0) != 0) continue;
        const auto open = rest.find('('), close = rest.rfind(')');
        std::vector<std::string> args;
        if (open != std::string::npos && close != std::string::npos && close > open) {
            std::istringstream list(rest.substr(open + 1, close - open - 1));
            std::string arg;
            while (std::getline(list, arg, ',')) args.push_back(trim(arg));
        }
        Declaration d;
        // Missing parentheses leave args empty, so that case is reported here too.
        if (args.size() < 2 || args.size() > 3 || args[1].empty()) {
            platform::Log::system(platform::stringf("shader library: bad function declaration in %s: %s", path.c_str(),
                                                    t.c_str()));
            continue;
        }
        if (args[0] == "vertex") d.type = FunctionType::vertex;
        else if (args[0] == "fragment") d.type = FunctionType::fragment;
        else if (args[0] == "kernel") d.type = FunctionType::kernel;
        else {
            platform::Log::system(platform::stringf("shader library: unknown stage in %s: %s", path.c_str(), t.c_str()));
            continue;
        }
        d.name = args[1];
        d.entry = args.size() == 3 ? args[2] : args[1];
        result.push_back(std::move(d));
    }
    return result;
}

} // namespace

void FunctionConstantValues::setFloat(uint32_t index, float value) {
    uint32_t bits = 0;
    // Copies the bit pattern, so that values of all types share one 32-bit field and defines() can
    // restore the exact float.
    std::memcpy(&bits, &value, sizeof bits);
    values_[index] = {Type::float32, bits};
}

// Writes one macro per value, such as `#define NB_CONSTANT_3 7u` for the unsigned 7 at index 3.
// The text goes into the shader source and is also part of the cache key in shader(), so a change
// in formatting changes both.
std::string FunctionConstantValues::defines() const {
    std::string out;
    for (const auto& [index, v] : values_) {
        std::string value;
        switch (v.type) {
        case Type::boolean: value = v.bits ? "true" : "false"; break;
        case Type::uint32: value = std::to_string(v.bits) + "u"; break;
        case Type::int32: value = std::to_string(static_cast<int32_t>(v.bits)); break;
        case Type::float32: {
            float f = 0;
            std::memcpy(&f, &v.bits, sizeof f);
            if (std::isfinite(f)) {
                // Nine significant digits are enough to read back the same 32-bit float.
                value = platform::stringf("%.9g", double(f));
                // 1.0f prints as `1`, which GLSL would take for an integer, so it becomes `1.0`. A
                // value such as 0.5 already has its point.
                if (value.find_first_of(".e") == std::string::npos) value += ".0";
            } else {
                // GLSL has no literal for infinity or NaN, so the bits are passed instead:
                // positive infinity becomes `uintBitsToFloat(0x7f800000u)`.
                value = platform::stringf("uintBitsToFloat(0x%08xu)", v.bits);
            }
            break;
        }
        }
        out += platform::stringf("#define NB_CONSTANT_%u %s\n", index, value.c_str());
    }
    return out;
}

Function::Function(std::shared_ptr<const Library> library, std::string name, FunctionType type, std::string entry,
                   size_t file, std::string defines)
    : library_(std::move(library)), name_(std::move(name)), type_(type), entry_(std::move(entry)), file_(file),
      defines_(std::move(defines)) {}

// Loads the `.glsl` files directly inside the folder, not those in subfolders. One unreadable file
// fails the whole load: the result is null and the reason goes to `failure` if the caller gave
// one.
std::shared_ptr<Library> Library::load(std::shared_ptr<detail::DeviceCore> core, const std::filesystem::path& folder,
                                       std::vector<std::filesystem::path> includeFolders, std::string* failure) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".glsl") files.push_back(entry.path());
    }
    if (ec) {
        if (failure) *failure = "cannot read the shader folder " + folder.string() + ": " + ec.message();
        return nullptr;
    }
    // Directory order is unspecified. Sorting makes file order stable, which decides the
    // declaration that wins when two files declare the same name.
    std::sort(files.begin(), files.end());
    std::vector<Source> sources;
    for (const auto& path : files) {
        auto text = readFile(path);
        if (!text) {
            if (failure) *failure = "cannot read " + path.string();
            return nullptr;
        }
        sources.push_back({path.string(), std::move(*text)});
    }
    // Put first, so the shader folder is searched before the caller's folders.
    includeFolders.insert(includeFolders.begin(), folder);
    auto library = std::make_shared<Library>(std::move(core), std::move(sources), std::move(includeFolders));
    library->setLabel(folder.string());
    return library;
}

std::shared_ptr<Library> Library::fromSources(std::shared_ptr<detail::DeviceCore> core, std::vector<Source> sources,
                                              std::vector<std::filesystem::path> includeFolders) {
    return std::make_shared<Library>(std::move(core), std::move(sources), std::move(includeFolders));
}

Library::Library(std::shared_ptr<detail::DeviceCore> core, std::vector<Source> sources,
                 std::vector<std::filesystem::path> includeFolders)
    : core_(std::move(core)), sources_(std::move(sources)), includeFolders_(std::move(includeFolders)) {
    // A file's index here is its number in `#line` directives. Slot 0 stands for the generated
    // text around the sources, so real files start at 1.
    fileNames_.push_back("preamble");
    for (size_t i = 0; i < sources_.size(); ++i) {
        for (auto& d : declarations(sources_[i].text, sources_[i].path)) {
            if (functions_.count(d.name)) {
                platform::Log::system(platform::stringf("shader library: function %s declared twice (kept the first)",
                                                        d.name.c_str()));
                continue;
            }
            functions_[d.name] = {d.type, d.entry, i};
        }
    }
}

Library::~Library() {
    for (auto& [key, compiled] : shaders_) {
        // Shaders are handed to the core instead of being deleted here, and the count raised in
        // shader() is lowered to match.
        core_->retire(detail::ObjectKind::shader, compiled.shader);
        detail::countProgram(detail::Program::shader, false);
    }
}

std::size_t Library::shaderCount() const {
    std::lock_guard guard(lock_);
    return shaders_.size();
}

std::size_t Library::keptShaders() const {
    std::lock_guard guard(lock_);
    return keptShaders_;
}

void Library::setKeptShaders(std::size_t count) {
    std::lock_guard guard(lock_);
    // At least one stays, because shader() trims the cache right after adding the shader it is
    // about to return.
    keptShaders_ = std::max<std::size_t>(count, 1);
    while (shaders_.size() > keptShaders_) dropOldestShader();
}

// Callers hold lock_ and make sure the cache is not empty, since the result of the search is
// dereferenced unchecked. The lowest use stamp marks the oldest.
void Library::dropOldestShader() const {
    const auto oldest = std::min_element(shaders_.begin(), shaders_.end(),
                                         [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    core_->retire(detail::ObjectKind::shader, oldest->second.shader);
    detail::countProgram(detail::Program::shader, false);
    shaders_.erase(oldest);
}

// An unknown name gives null here, whereas the overload with constants throws.
std::shared_ptr<Function> Library::makeFunction(const std::string& name) const {
    auto it = functions_.find(name);
    if (it == functions_.end()) return nullptr;
    return std::make_shared<Function>(shared_from_this(), name, it->second.type, it->second.entry, it->second.file,
                                      std::string());
}

std::shared_ptr<Function> Library::makeFunction(const std::string& name, const FunctionConstantValues& constants) const {
    auto it = functions_.find(name);
    if (it == functions_.end()) throw platform::Error(errorDomain, 3, "no function " + name);
    return std::make_shared<Function>(shared_from_this(), name, it->second.type, it->second.entry, it->second.file,
                                      constants.defines());
}

std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    for (const auto& [name, entry] : functions_) names.push_back(name);
    return names;
}

// Returns the text with its includes pasted in, recursively. Callers hold lock_, because new files
// are added to fileNames_. `included` is shared by the whole recursion, so a header reached by
// several routes is pasted once.
std::string Library::expandFile(const std::filesystem::path& path, const std::string& text, int fileNumber,
                                std::vector<std::string>& included, int depth) const {
    std::string out = platform::stringf("#line 1 %d\n", fileNumber);
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string t = trim(line);
        if (t.rfind("#include", 0) != 0) {
            out += line;
            out += '\n';
            continue;
        }
        const auto open = t.find('"'), close = t.rfind('"');
        const std::string name = open != std::string::npos && close > open ? t.substr(open + 1, close - open - 1) : "";
        std::vector<std::filesystem::path> candidates;
        // The including file's own folder comes before the include folders, and the first readable
        // match wins.
        if (!path.empty() && path.has_parent_path()) candidates.push_back(path.parent_path() / name);
        for (const auto& folder : includeFolders_) candidates.push_back(folder / name);
        std::optional<std::string> found;
        std::filesystem::path foundPath;
        for (const auto& candidate : candidates) {
            std::error_code ec;
            if (name.empty() || !std::filesystem::is_regular_file(candidate, ec)) continue;
            // The canonical path lets two spellings of one file, such as `a.glsl` and
            // `x/../a.glsl`, count as the same include.
            foundPath = std::filesystem::weakly_canonical(candidate, ec);
            found = readFile(candidate);
            if (found) break;
        }
        if (!found || depth > 16) {
            // Left for the compiler to report at this line.
            out += platform::stringf("#error cannot include \"%s\"\n", name.c_str());
            continue;
        }
        if (std::find(included.begin(), included.end(), foundPath.string()) == included.end()) {
            // Recorded before the recursion, so headers that include each other come to an end.
            included.push_back(foundPath.string());
            int number = 0;
            auto known = std::find(fileNames_.begin(), fileNames_.end(), foundPath.string());
            if (known == fileNames_.end()) {
                number = int(fileNames_.size());
                fileNames_.push_back(foundPath.string());
            } else {
                number = int(known - fileNames_.begin());
            }
            out += expandFile(foundPath, *found, number, included, depth + 1);
        }
        out += platform::stringf("#line %d %d\n", lineNumber + 1, fileNumber);
    }
    return out;
}

std::string Library::expand(size_t file) const {
    std::lock_guard guard(lock_);
    // The expansion does not depend on function or constants, so one text serves all functions of
    // a file.
    if (auto it = expanded_.find(file); it != expanded_.end()) return it->second;
    const Source& source = sources_[file];
    int number = 0;
    auto known = std::find(fileNames_.begin(), fileNames_.end(), source.path);
    if (known == fileNames_.end()) {
        number = int(fileNames_.size());
        fileNames_.push_back(source.path);
    } else {
        number = int(known - fileNames_.begin());
    }
    std::vector<std::string> included;
    std::string text = expandFile(std::filesystem::path(source.path), source.text, number, included, 0);
    expanded_[file] = text;
    return text;
}

// Order matters: `#version` must come first, the extension before any code, and the macros before
// the sources that test them. main() comes last because it calls the entry function, which must be
// declared by then.
std::string Library::compiledSource(const Function& f) const {
    std::string text = "#version 450 core\n";
    const char* stage = f.functionType() == FunctionType::vertex     ? "NB_VERTEX"
                        : f.functionType() == FunctionType::fragment ? "NB_FRAGMENT"
                                                                     : "NB_COMPUTE";
    if (f.functionType() == FunctionType::vertex && core_->drawParameters)
        text += "#extension GL_ARB_shader_draw_parameters : require\n#define NB_DRAW_PARAMETERS 1\n";
    text += platform::stringf("#define %s 1\n#define NB_FUNCTION_%s 1\n", stage, f.name().c_str());
    text += f.constantDefines();
    text += expand(f.file());
    text += platform::stringf("#line 1 0\nvoid main() { %s(); }\n", f.entry().c_str());
    return text;
}

uint32_t Library::shader(const Function& f) const {
    // Function names come from single lines, so the newline cleanly separates the name from the
    // defines.
    const std::string key = f.name() + '\n' + f.constantDefines();
    {
        // The lock ends with this block because expand() takes it again below, and so that a slow
        // compile does not hold up other threads.
        std::lock_guard guard(lock_);
        if (auto it = shaders_.find(key); it != shaders_.end()) {
            it->second.used = ++uses_;
            return it->second.shader;
        }
    }
    const std::string text = compiledSource(f);
    // GL calls act on the calling thread's current context, so this precedes the first of them.
    core_->makeCurrent();
    const GLenum type = f.functionType() == FunctionType::vertex     ? GL_VERTEX_SHADER
                        : f.functionType() == FunctionType::fragment ? GL_FRAGMENT_SHADER
                                                                     : GL_COMPUTE_SHADER;
    GLuint shader = glCreateShader(type);
    const char* data = text.c_str();
    glShaderSource(shader, 1, &data, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one byte, so the buffer holds a terminator even when the driver reports no log.
        // The resize below then cuts at the first terminator.
        std::string log(size_t(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        log.resize(std::strlen(log.c_str()));
        glDeleteShader(shader);
        std::string legend;
        {
            std::lock_guard guard(lock_);
            for (size_t i = 0; i < fileNames_.size(); ++i)
                legend += platform::stringf("%s%zu = %s", i ? ", " : "", i, fileNames_[i].c_str());
        }
        throw platform::Error(errorDomain, 1,
                              "function " + f.name() + " does not compile: " + log + "(source files: " + legend + ")");
    }
    glObjectLabel(GL_SHADER, shader, GLsizei(f.name().size()), f.name().data());
    std::lock_guard guard(lock_);
    auto [it, inserted] = shaders_.emplace(key, Compiled{shader, 0});
    // Another thread may have compiled the same key while the lock was free. Its shader is kept
    // and returned, and this one is retired.
    if (!inserted) core_->retire(detail::ObjectKind::shader, shader);
    // Replaces the initial stamp of 0 before the trimming below, which would otherwise pick the
    // new shader as the oldest.
    it->second.used = ++uses_;
    const uint32_t found = it->second.shader;
    if (inserted) {
        detail::countProgram(detail::Program::shader, true);
        // The programs linked from the stages are detached from them: letting go of the one used
        // longest ago frees the driver's copy of its code.
        while (shaders_.size() > keptShaders_) dropOldestShader();
    }
    return found;
}

} // namespace gpu
