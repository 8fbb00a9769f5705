/*
 * Checks KeywordSet against std::string::find on thousands of random texts. Keywords are
 * registered as lists, and each list keeps the ids of its distinct keywords. build() runs once
 * after every add and before any scan, and the Hits from one scan answer per list with any() or
 * count().
 */
#include "router/keyword_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brisken {
namespace {

TEST(KeywordSet, finds_exactly_the_keywords_a_plain_search_finds) {
    // Overlapping keywords, keywords inside others, multi-byte ones and spaces.
    const std::vector<std::string_view> words = {"ht",  "https", "tva", "avoir", "pouvoir", "é",    "génère",
                                                 "gén", "ère",   "puis ", "s ",  "aaa",     "aa",   "a",
                                                 "pdf", ".pdf",  "rapport pdf"};
    KeywordSet set;
    std::vector<KeywordSet::List> singles;
    // One list per word, so singles[i] answers for words[i] alone.
    for (std::string_view word : words) singles.push_back(set.add({word}));
    // "ht" appears twice and is also in singles, so this list must reuse that id and keep three
    // ids.
    const KeywordSet::List several = set.add({"ht", "aa", "ht", "ère"});
    set.build();
    EXPECT_EQ(several.ids.size(), 3u) << "a keyword listed twice counts once";
    EXPECT_EQ(several.ids.front(), singles.front().ids.front()) << "a keyword of two lists is one keyword";

    // A fixed seed makes any failing text reproducible from the printed message.
    std::mt19937 random(12345);
    const std::vector<std::string> pieces = {"h", "t", "ps", "a", "v", "oir", "pou", "é", "g", "èr", "e", "n",
                                             " ", "puis", "s", ".", "pdf", "rapport", "x", "\xC3", "\xA9"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Between 0 and 23 pieces, so the empty text is tested too. Pieces include raw single
        // bytes, so a keyword may form across piece boundaries.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        const KeywordSet::Hits hits = set.scan(text);
        for (std::size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(hits.any(singles[i]), text.find(words[i]) != std::string::npos) << words[i] << " in «" << text << "»";
        std::size_t expected = 0;
        // count() counts the list's distinct keywords found, not their occurrences, so the
        // expected value is the number of the three words present.
        for (std::string_view w : {"ht", "aa", "ère"}) expected += text.find(w) != std::string::npos;
        ASSERT_EQ(hits.count(several), expected) << text;
    }
}

}  // namespace
}  // namespace brisken
