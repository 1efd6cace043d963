// Loading a large texture container (8192 x 4096 RGBA8 with every mip level, written once at start)
// against reading the same file's bytes with a plain read. The loader's goal: at most 1.3 times the
// plain read.

#include "data/resources/TextureLoader.hpp"

#include "NbtxWriter.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// The static local builds the file on the first call, so both benchmarks share one copy. Each
// calls this before its timed loop, which keeps the writing out of the figures. Fourteen levels is
// the full chain, since 8192 halves 13 times to reach 1.
const std::filesystem::path& largeFile() {
    static const std::filesystem::path path = [] {
        const auto file = std::filesystem::temp_directory_path() / "nimbrel-bench-8192x4096.nbt";
        const auto image = nbtx::mipChain(70, 4, 8192, 4096, 14, [](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
            t[0] = std::uint8_t(x), t[1] = std::uint8_t(y), t[2] = std::uint8_t(l), t[3] = 255;
        });
        if (!nbtx::write(file, image)) std::abort();
        return file;
    }();
    return path;
}

void PlainRead(benchmark::State& state) {
    const auto& path = largeFile();
    const auto size = std::filesystem::file_size(path);
    for (auto _ : state) {
        // new char[size] leaves the bytes uninitialised, so no zero fill is added to the time.
        std::unique_ptr<char[]> buffer(new char[size]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        // read may return fewer bytes than asked for, so the loop goes on from done. After a
        // failed open, read returns -1, done stays 0 and the size check reports it.
        while (done < size) {
            const ssize_t n = ::read(fd, buffer.get() + done, size - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
        if (done != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * size));
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadTexture(benchmark::State& state) {
    const auto& path = largeFile();
    std::string failure;
    const auto device = gpu::Device::createSystemDefault({}, &failure);
    if (!device) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        // The texture is released at the end of each iteration, so its release is timed too and
        // textures don't pile up.
        auto texture = data::TextureLoader::load(path, *device, std::nullopt);
        benchmark::DoNotOptimize(texture.get());
    }
    // Counting the file's bytes, as PlainRead does, makes the two throughputs comparable.
    state.SetBytesProcessed(std::int64_t(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(LoadTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
