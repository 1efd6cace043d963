#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gpu {

/// The domain of the errors the GPU layer throws: a library that does not load, a function it lacks, a
/// pipeline that does not build.
inline constexpr const char* errorDomain = "gpu";

namespace detail {
struct DeviceCore;
}

enum class FunctionType : uint8_t { vertex, fragment, kernel };

/// Values of function constants by index. Each becomes `#define NB_CONSTANT_<index> <value>` before
/// the function's source is compiled (bool: true/false, uint: 5u, int: -5, float: 1.5).
class FunctionConstantValues {
public:
    enum class Type : uint8_t { boolean, uint32, int32, float32 };
    struct Value {
        Type type;
        uint32_t bits;
    };

    void setBool(uint32_t index, bool value) { values_[index] = {Type::boolean, value ? 1u : 0u}; }
    void setUInt(uint32_t index, uint32_t value) { values_[index] = {Type::uint32, value}; }
    void setInt(uint32_t index, int32_t value) { values_[index] = {Type::int32, static_cast<uint32_t>(value)}; }
    void setFloat(uint32_t index, float value);
    void reset(uint32_t index) { values_.erase(index); }
    bool empty() const { return values_.empty(); }
    const std::map<uint32_t, Value>& values() const { return values_; }

    /// The "#define" lines, one per value, in index order.
    std::string defines() const;

private:
    std::map<uint32_t, Value> values_;
};

class Library;

/// A named entry point of one stage in the library, with the constant values it is built with.
class Function {
public:
    Function(std::shared_ptr<const Library> library, std::string name, FunctionType type, std::string entry,
             size_t file, std::string defines);

    const std::string& name() const { return name_; }
    FunctionType functionType() const { return type_; }
    const std::shared_ptr<const Library>& library() const { return library_; }
    /// Layer-internal: the GLSL function called by main, the source file, the constant defines.
    const std::string& entry() const { return entry_; }
    size_t file() const { return file_; }
    const std::string& constantDefines() const { return defines_; }

private:
    std::shared_ptr<const Library> library_;
    std::string name_;
    FunctionType type_;
    std::string entry_;
    size_t file_;
    std::string defines_;
};

/// The shader library: GLSL 4.50 files whose functions are declared with
/// `#pragma nb_function(<vertex|fragment|kernel>, <name>[, <glsl function>])`; the GLSL function
/// (the name itself by default) becomes the stage's main. One file may hold several functions and
/// twins of one GLSL function under other names; each compile defines NB_VERTEX, NB_FRAGMENT or
/// NB_COMPUTE and NB_FUNCTION_<name>. `#include "file"` lines are expanded by the library.
class Library : public std::enable_shared_from_this<Library> {
public:
    struct Source {
        std::string path; // shown in compile errors
        std::string text;
    };

    /// Loads the library from the GLSL files ("*.glsl") directly in `folder`. Returns nullptr when the
    /// folder cannot be read; `failure` says why.
    static std::shared_ptr<Library> load(std::shared_ptr<detail::DeviceCore> core, const std::filesystem::path& folder,
                                         std::vector<std::filesystem::path> includeFolders, std::string* failure);
    /// A library of sources held in memory (generated shaders, tests).
    static std::shared_ptr<Library> fromSources(std::shared_ptr<detail::DeviceCore> core, std::vector<Source> sources,
                                                std::vector<std::filesystem::path> includeFolders);

    Library(std::shared_ptr<detail::DeviceCore> core, std::vector<Source> sources,
            std::vector<std::filesystem::path> includeFolders);
    ~Library();

    /// The function of that name, or nullptr when the library has none.
    std::shared_ptr<Function> makeFunction(const std::string& name) const;
    /// The function with constant values; throws platform::Error ("no function " + name) when the
    /// library has none.
    std::shared_ptr<Function> makeFunction(const std::string& name, const FunctionConstantValues& constants) const;
    /// Every function name, sorted.
    std::vector<std::string> functionNames() const;
    bool hasFunction(const std::string& name) const { return functions_.count(name) != 0; }

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }

    /// Layer-internal: the compiled shader object of a function (compiled once per constant set on
    /// first use, on the calling thread's context). Throws platform::Error with the driver's log. The
    /// library keeps the compiled stages used last, at most `keptShaders()`, for the pipelines that
    /// share them: a program keeps what it was linked from, so a stage let go of costs a compile only
    /// for a later link, while every stage kept holds the driver's copy of its code.
    uint32_t shader(const Function& function) const;
    /// How many compiled stages the library keeps: 48 unless set (at least 1).
    std::size_t keptShaders() const;
    void setKeptShaders(std::size_t count);
    /// How many compiled stages the library holds now.
    std::size_t shaderCount() const;
    /// Layer-internal: the complete GLSL text compiled for a function.
    std::string compiledSource(const Function& function) const;

private:
    struct Entry {
        FunctionType type;
        std::string entry;
        size_t file;
    };
    std::string expand(size_t file) const;
    /// Lets go of the compiled stage used longest ago (lock held).
    void dropOldestShader() const;
    std::string expandFile(const std::filesystem::path& path, const std::string& text, int fileNumber,
                           std::vector<std::string>& included, int depth) const;

    std::shared_ptr<detail::DeviceCore> core_;
    std::vector<Source> sources_;
    std::vector<std::filesystem::path> includeFolders_;
    std::map<std::string, Entry> functions_;
    std::string label_;
    mutable std::mutex lock_;
    struct Compiled {
        uint32_t shader = 0;
        uint64_t used = 0; // the library's use count at the last lookup
    };
    mutable std::map<std::string, Compiled> shaders_;          // by name + defines
    mutable uint64_t uses_ = 0;
    std::size_t keptShaders_ = 48;
    mutable std::map<size_t, std::string> expanded_;           // by file
    mutable std::vector<std::string> fileNames_;               // source-string numbers of errors
};

} // namespace gpu
