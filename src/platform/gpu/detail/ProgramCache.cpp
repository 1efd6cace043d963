/*
 * Saves linked program binaries to disk and loads them back, checking each entry before the driver
 * sees it. A caller builds a key from the stage sources, tries load, and after a miss links the
 * program itself and passes it to store with the same key. Both do nothing when the folder or the
 * list of binary formats is empty.
 */
#include "platform/gpu/detail/ProgramCache.hpp"

#include "platform/gpu/detail/Gl.hpp"

#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace gpu::detail {
namespace {

constexpr char magic[8] = {'N', 'B', 'P', 'R', 'O', 'G', '0', '1'};
// Bounds the buffer that load allocates from a length read out of the file; store keeps to the
// same limit.
constexpr uint64_t largestEntry = 64u << 20;

// The starting value is a parameter so that one key gives two different hashes, one for the file
// name and one for the header.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

/// The fixed part of an entry; the binary follows it.
struct Header {
    char magic[8];
    uint64_t keyHash;   // a second hash of the key (the file name is the first)
    uint64_t keyLength;
    uint64_t binaryHash;
    uint32_t format;
    uint32_t length;
};

std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

ProgramCache::ProgramCache(std::filesystem::path folder, std::string driver, std::vector<int32_t> formats)
    : folder_(std::move(folder)), driver_(std::move(driver)), formats_(std::move(formats)) {}

std::string ProgramCache::key(const std::vector<std::string>& sources) const {
    std::string k = driver_;
    for (const std::string& s : sources) {
        // The zero byte keeps stage boundaries in the key: "ab", "c" and "a", "bc" would otherwise
        // give the same text.
        k += '\0';
        k += s;
    }
    return k;
}

std::filesystem::path ProgramCache::file(const std::string& key) const {
    return folder_ / (hex(fnv1a(key.data(), key.size())) + ".bin");
}

bool ProgramCache::load(uint32_t program, const std::string& key) {
    if (folder_.empty() || formats_.empty()) return false;
    std::ifstream in(file(key), std::ios::binary);
    if (!in) return false;
    Header h{};
    if (!in.read(reinterpret_cast<char*>(&h), sizeof h)) return false;
    // The file name is only a hash, so the key's length and second hash tell apart two keys that
    // share a name.
    if (std::memcmp(h.magic, magic, sizeof magic) != 0 || h.keyLength != key.size() ||
        h.keyHash != fnv1a(key.data(), key.size(), 0x84222325cbf29ce4ull) || h.length == 0 || h.length > largestEntry ||
        std::find(formats_.begin(), formats_.end(), int32_t(h.format)) == formats_.end())
        return false;
    std::vector<char> binary(h.length);
    // Peeking for the end of the file rejects an entry with bytes left over after the binary.
    if (!in.read(binary.data(), std::streamsize(h.length)) || in.peek() != std::char_traits<char>::eof() ||
        fnv1a(binary.data(), binary.size()) != h.binaryHash)
        return false;
    glProgramBinary(program, GLenum(h.format), binary.data(), GLsizei(h.length));
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // The driver may refuse a binary whose checks all passed, so the link status decides.
    if (!ok) return false;
    ++loaded;
    return true;
}

void ProgramCache::store(uint32_t program, const std::string& key) {
    if (folder_.empty() || formats_.empty()) return;
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0 || uint64_t(length) > largestEntry) return;
    std::vector<char> binary(static_cast<size_t>(length));
    GLenum format = 0;
    GLsizei written = 0;
    glGetProgramBinary(program, length, &written, &format, binary.data());
    if (written <= 0) return;
    binary.resize(size_t(written));
    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.keyHash = fnv1a(key.data(), key.size(), 0x84222325cbf29ce4ull);
    h.keyLength = key.size();
    h.binaryHash = fnv1a(binary.data(), binary.size());
    h.format = format;
    h.length = uint32_t(binary.size());

    const auto target = file(key);
    std::ostringstream suffix;
    // Process and thread ids keep concurrent writers of one entry out of each other's temporary
    // file.
    suffix << ".tmp." << getpid() << '.' << std::this_thread::get_id();
    const auto temporary = target.string() + suffix.str();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    bool ok = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        ok = out && out.write(reinterpret_cast<const char*>(&h), sizeof h) &&
             out.write(binary.data(), std::streamsize(binary.size())) && out.flush();
    }
    // The inner block has closed the stream by now, and the rename puts the whole entry in place
    // at once, so a reader never finds it half written.
    if (ok) std::filesystem::rename(temporary, target, ec);
    if (!ok || ec) {
        std::filesystem::remove(temporary, ec);
        // The exchange returns the old value, so only the first failure of this cache is logged.
        if (!writeFailureLogged_.exchange(true))
            platform::Log::system(platform::stringf("program cache: cannot write %s", folder_.c_str()));
    }
}

} // namespace gpu::detail
