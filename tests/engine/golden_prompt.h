/*
 * Replaces the first occurrence of today's French date with the placeholder, then compares the
 * prompt byte for byte with the golden file under BRISKEN_TEST_DATA. On a mismatch it writes the
 * actual text to the temp folder. It reports the first differing byte with up to 200 bytes of
 * context starting 80 bytes before it.
 */
#pragma once
// System prompts compared with tests/data/prompts/<name>.txt, where today's
// date reads "@@DATE@@".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/french_date.h"
#include "support/temp_dir.h"

namespace brisken::test {

inline void expect_golden_prompt(const std::string& prompt, std::string_view name) {
    std::string actual = prompt;
    const std::string date = today_french_date();
    const std::size_t at = actual.find(date);
    // ASSERT returns from this function, so a prompt without today's date stops here.
    ASSERT_NE(at, std::string::npos) << "no date in the prompt";
    actual.replace(at, date.size(), "@@DATE@@");
    const std::filesystem::path golden =
        std::filesystem::path(BRISKEN_TEST_DATA) / "prompts" / (std::string(name) + ".txt");
    const std::string expected = ScratchDir::read_path(golden);
    if (actual == expected) return;
    const std::filesystem::path written =
        std::filesystem::temp_directory_path() / (std::string(name) + ".actual.txt");
    std::ofstream(written, std::ios::binary) << actual;
    // in1 is the first differing position in actual. If actual is a prefix of expected, in1 is its
    // end and the offset equals its size.
    const auto mismatch = std::ranges::mismatch(actual, expected);
    const std::size_t offset = static_cast<std::size_t>(mismatch.in1 - actual.begin());
    ADD_FAILURE() << "system prompt differs from " << golden << " at byte " << offset << " (written to " << written
                  << "):\n…" << actual.substr(offset > 80 ? offset - 80 : 0, 200);
}

}  // namespace brisken::test
