#include "router/text_fold.h"

#include <gtest/gtest.h>

namespace brisken {
namespace {

TEST(LowerUnicode, lowers_every_script_with_the_special_mappings) {
    struct Case {
        std::string_view text;
        std::string_view lowered;
    };
    const Case cases[] = {
        {"GÉNÈRE UN PDF", "génère un pdf"},
        {"ÇA Œuvre À L’ÉCOLE", "ça œuvre à l’école"},
        {"İstanbul", "i\u0307stanbul"},            // one letter becomes two
        {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},              // final sigma at the end of each word
        {"ΣΑ Σ", "σα σ"},                          // a lone sigma is not final
        {"ПРИВЕТ Straße", "привет straße"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(lower_unicode(c.text), c.lowered) << c.text;
}

TEST(LowerUnicode, splits_ids_at_their_slashes) {
    EXPECT_EQ(after_last_slash("a/b/c"), "c");
    EXPECT_EQ(after_last_slash("plain"), "plain");
    EXPECT_EQ(before_first_slash("a/b/c"), "a");
    EXPECT_EQ(before_first_slash("plain"), "plain");
    EXPECT_EQ(after_last_slash("a/"), "");
}

}  // namespace
}  // namespace brisken
