// The star catalogue's checks and maxima.

#include "StarFixtures.hpp"

#include "atmosphere/StarCatalog.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace atmosphere {
namespace {

using testing::star;
using testing::starFile;

// Feeds hand-built catalogue bytes to the decoder and checks what is accepted, which maxima are
// derived, and what a bad star or path does. A catalogue is a 16-byte header (8 of magic, then
// count and record size as little-endian words) followed by 32-byte records. Rejection is always
// of the whole catalogue and shows as an empty optional, whereas a catalogue with no stars is
// valid.
TEST(StarCatalog, HeaderAndLengthChecks) {
    const std::vector<gpu::NBStar> two{star(0, 0, 1), star(10, 20, 2)};
    const std::string whole = starFile(two);
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::int64_t> count; // none: rejected
    };
    // Two records make 16 + 64 = 80 bytes. With a record size of 28 only 72 would be needed, so
    // the length alone would pass and the size check must refuse it. A count of 2^27 times 32 is
    // 2^32, which is 0 in 32 bits, so the length has to be computed in a wider type.
    const Case cases[] = {
        {"only the header, count 0", starFile({}, 0), 0},
        {"two records", whole, 2},
        {"trailing bytes are ignored", whole + "tail", 2},
        {"one byte short of its records", whole.substr(0, whole.size() - 1), std::nullopt},
        {"record size 28 though the length fits", starFile(two, 2, 28), std::nullopt},
        {"record size 36", starFile(two, 2, 36), std::nullopt},
        {"another magic", starFile(two, 2, 32, "NBSTARS2"), std::nullopt},
        {"shorter than the header", whole.substr(0, 15), std::nullopt},
        // 2^32 - 1 records of 32 bytes wrap to a small length in 32-bit arithmetic.
        {"a count whose length overflows 32 bits", starFile(two, 0xffffffffu), std::nullopt},
        {"a count of 2^27 (2^32 bytes)", starFile(two, 1u << 27), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto catalog = StarCatalog::decode(c.bytes);
        ASSERT_EQ(catalog.has_value(), c.count.has_value());
        // The assertion above has matched both sides, so an empty result here is an expected
        // rejection.
        if (!catalog) continue;
        EXPECT_EQ(catalog->count, *c.count);
        ASSERT_EQ(catalog->stars().size(), std::size_t(*c.count));
        if (*c.count == 2) {
            // 64 bytes are the two 32-byte records, which must arrive unchanged.
            EXPECT_EQ(std::memcmp(catalog->records.data(), two.data(), 64), 0);
        }
    }
}

TEST(StarCatalog, MaximaAndColourWeights) {
    // Flux 2.512 (magnitude -1) with a negative colour, flux 1 with a weight of 3, flux 0.4 with zeros.
    const auto catalog =
        StarCatalog::decode(starFile({star(0, 0, -1, -1, -2, -0.5f), star(5, 5, 0, 0.2f, 3, 1), star(9, 9, 1, 0, 0, 0)}));
    ASSERT_TRUE(catalog);
    // The two maxima are independent and come from different stars. The first has the largest
    // flux, but its negative weights give negative products; the peak is the second star's flux 1
    // times its weight 3.
    EXPECT_NEAR(catalog->fluxMax, std::pow(10.0, 0.4), 1e-5);
    EXPECT_FLOAT_EQ(catalog->peakMax, 3.0f);

    const auto negative = StarCatalog::decode(starFile({star(0, 0, 0, -1, -1, -1)}));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->peakMax, 0.0f) << "a negative product never lowers the maximum below 0";

    const auto empty = StarCatalog::decode(starFile({}, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->peakMax, 0.0f);
    EXPECT_EQ(empty->fluxMax, 0.0);
}

TEST(StarCatalog, AStarThatIsNotFiniteRejectsTheWholeCatalogue) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The indices follow the record's order of floats: 0 and 2 are position components, 3 is the
    // flux, 4 and 6 are colour weights. A valid star comes first, so skipping just the bad record
    // would fail the test.
    for (int field : {0, 2, 3, 4, 6}) {
        auto bad = star(1, 1, 1);
        reinterpret_cast<float*>(&bad)[field] = field == 3 ? inf : nan;
        SCOPED_TRACE(field);
        EXPECT_FALSE(StarCatalog::decode(starFile({star(0, 0, 0), bad})));
    }
    auto odd = star(1, 1, 1);
    // The magnitude is the last float of the record and is exempt from the finite check.
    odd.vmag = nan; // carried to the shader only
    EXPECT_TRUE(StarCatalog::decode(starFile({odd})));
}

TEST(StarCatalog, LoadReadsTheFileAndAMissingFileGivesNothing) {
    testing_support::TempFolder folder;
    const auto file = folder.write("stars.bin", starFile({star(0, 0, 0)}));
    const auto catalog = StarCatalog::load(file);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->count, 1);
    EXPECT_FALSE(StarCatalog::load(folder.path() / "absent.bin"));
    // A path that names a folder must also give an empty result and not throw.
    EXPECT_FALSE(StarCatalog::load(folder.path()));
}

} // namespace
} // namespace atmosphere
