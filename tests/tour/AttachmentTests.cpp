// The tour's hold on its host: a renderer built in the background is wanted only by the host it was
// built for.

#include "tour/Attachment.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Attachment, ARendererBuiltForAnEndedHostIsNotWanted) {
    tour::Attachment attachment;
    EXPECT_FALSE(attachment.building());
    const auto first = attachment.startBuilding();
    EXPECT_TRUE(attachment.building());
    EXPECT_TRUE(attachment.built(first));
    EXPECT_FALSE(attachment.building());

    const auto second = attachment.startBuilding();
    attachment.end();
    EXPECT_FALSE(attachment.building()) << "the new host builds its own";
    EXPECT_FALSE(attachment.built(second));

    // A build for the new host is still under way when the old one's arrives late.
    const auto third = attachment.startBuilding();
    EXPECT_NE(third, second);
    EXPECT_FALSE(attachment.built(second));
    EXPECT_TRUE(attachment.building());
    EXPECT_TRUE(attachment.built(third));
}

} // namespace
