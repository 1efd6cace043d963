// The picture the launch cover reveals is the site's settled picture: a camera that stands still shows
// the same ground at the reveal as ten seconds later. The tour plays the sample Moon's crater rim (a
// cratered height layer) under the cover; the snapshots hold the rendered frame without the overlay.

#include "TourFixture.hpp"
#include "support/SampleWorlds.hpp"
#include "support/TempFolder.hpp"

#include "platform/draw/PNG.hpp"
#include "render/frame/Snapshot.hpp"
#include "tour/TourSettings.hpp"

#include <cmath>
#include <filesystem>

namespace tour_test {
namespace {

namespace fs = std::filesystem;
using CoverPhase = tour::TourController::CoverPhase;

/// The sample data root with the cover on, and snapshots at the reveal and ten seconds after it, for
/// the whole process.
class SampleCoverRoot : public ::testing::Environment {
public:
    void SetUp() override {
        platform::Defaults::setArguments({"-dataRoot", testing_support::sampleRoot().string(), "-launchCover", "1",
                                          "-snapshotPath", shot().string(), "-snapshotAt", "0,10"});
        (void)data::DataRoot::url();
        (void)tour::TourController::catalog();
        (void)tour::settings::launchCoverEnabled();
        (void)tour::settings::quickReveal();
        (void)render::Snapshot::shared();
    }

    static const testing_support::TempFolder& folder() {
        static const testing_support::TempFolder temp;
        return temp;
    }
    static fs::path shot() { return folder().path() / "ground.png"; }
};

::testing::Environment* const sampleRoot = ::testing::AddGlobalTestEnvironment(new SampleCoverRoot);

std::optional<platform::PNGImage> readPNG(const fs::path& path) {
    const std::string bytes = testing_support::readText(path);
    return platform::decodePNG(bytes.data(), bytes.size());
}

/// Peak signal-to-noise ratio of two images of one size over their colour channels, in dB.
double psnr(const platform::PNGImage& a, const platform::PNGImage& b) {
    double squares = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.rgba[i]) - double(b.rgba[i]);
        squares += d * d;
        ++count;
    }
    const double mse = squares / double(std::max<std::size_t>(count, 1));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

class RevealedGroundTest : public TourTest {};

TEST_F(RevealedGroundTest, AStillCameraSeesTheSameGroundAtTheRevealAndTenSecondsLater) {
    // The quality is pinned, so that what the frames show does not hang on the machine's speed: the
    // scale, the detail tier and the site's own cap on the ground levels.
    configure(fullClass({"-launchCover", "1", "-startPlanet", "moon", "-startPaused", "1", "-renderScale", "1",
                         "-detailTier", "2", "-groundLevelsMax", "4"}));
    start(240, 135);
    ASSERT_EQ(tour::probe(controller).coverPhase(), CoverPhase::loading);
    tickUntil([&] { return tour::probe(controller).coverPhase() == CoverPhase::off; });
    const fs::path atReveal = SampleCoverRoot::folder().path() / "ground_0s.png";
    const fs::path later = SampleCoverRoot::folder().path() / "ground_10s.png";
    // Ten seconds in frames a tenth of a second apart (the quality is pinned, so the pace changes
    // nothing), then the file step of the last snapshot.
    const auto slowly = [] { platform::VirtualClock::advance(0.1); };
    tickUntil([&] { return fs::exists(later); }, slowly);
    tickUntil([&] { return readPNG(later).has_value(); });

    const auto first = readPNG(atReveal);
    const auto last = readPNG(later);
    ASSERT_TRUE(first && last);
    ASSERT_EQ(first->width, 240u);
    ASSERT_EQ(first->width, last->width);
    ASSERT_EQ(first->height, last->height);
    EXPECT_GT(psnr(*first, *last), 35) << "the ground changed after the reveal";
}

} // namespace
} // namespace tour_test
