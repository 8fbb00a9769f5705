#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace brisken {
namespace {

TEST(Uuid, v4_sets_version_and_variant_bits) {
    for (int i = 0; i < 200; ++i) {
        uuid::Bytes id = uuid::v4();
        EXPECT_EQ(id[6] >> 4, 4);
        EXPECT_EQ(id[8] >> 6, 2);
    }
}

TEST(Uuid, v4_does_not_repeat) {
    std::set<uuid::Bytes> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(uuid::v4());
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, text_forms) {
    const uuid::Bytes id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(uuid::simple(id), "0011223344554677""8899aabbccddeeff");
    EXPECT_EQ(uuid::hyphenated(id), "00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_TRUE(std::regex_match(uuid::hyphenated(uuid::v4()),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}  // namespace
}  // namespace brisken
