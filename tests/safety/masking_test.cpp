#include "safety/masking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {
namespace {

const std::string M = "[SECRET MASQUÉ]";  // short, to keep the tables readable
const std::string skip = "[REDACTÉ]_";

// A key token of `n` characters drawn from the whole token alphabet.
std::string token(std::size_t n) {
    constexpr std::string_view alphabet = "aZ9_-bY8cX7dW6eV5fU4gT3hS2iR1jQ0kPlOmNnMoLpKqJrIsHtGuFvEwDxCyBzA";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[(i * 7 + n) % alphabet.size()]);
    return out;
}

const std::string header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
const std::string payload = "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ";
const std::string signature = "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
const std::string jwt = header + "." + payload + "." + signature;

// An image whose payload holds what would otherwise be an AWS key, a JWT start
// and a Stripe prefix cut by the end of the payload ("sk" then "_live_...").
const std::string image_payload = "iVBORw0KGgoAAAANSUhEUgAKIAABCDEFGHIJ2345KLMN+/eyJhbGciOiJIUzI1NiJ9sk";
const std::string image = "data:image/png;base64," + image_payload;

// The vendors' published key prefixes, in the order masking tries them, with
// the shortest key each is taken for.
struct Prefix {
    std::string_view text;
    std::size_t min_token;
};
constexpr Prefix prefixes[] = {
    {"sk-or-", 8},    {"sk-ant-", 8},   {"sk-proj-", 8},  {"nfp_", 8},  {"fc-", 8},
    {"ghp_", 12},     {"gho_", 12},     {"ghu_", 12},     {"ghs_", 12}, {"github_pat_", 12},
    {"sk_live_", 10}, {"sk_test_", 10}, {"rk_live_", 10}, {"AKIA", 16},
};

struct Case {
    std::string_view name;
    std::string text;
    std::string masked;
};

TEST(MaskSecrets, MasksExactlyTheCredentialShapedTokens) {
    std::vector<Case> cases;
    for (const Prefix& p : prefixes) {
        const std::string prefix(p.text);
        const std::string at_min = prefix + token(p.min_token);
        const std::string below_min = prefix + token(p.min_token - 1);
        cases.push_back({p.text, "key " + at_min + " end", "key " + M + " end"});
        cases.push_back({p.text, "key " + below_min + " end", "key " + below_min + " end"});
        cases.push_back({p.text, "x=" + prefix + skip + "ab", "x=" + M});
        cases.push_back({p.text, prefix + skip, M});
    }
    const std::string aws_upper = "AKIAIOSFODNN7EXAMPLE";  // 16 upper-case letters and digits after the prefix
    const std::vector<Case> specific = {
        {"empty", "", ""},
        {"nothing to mask", "Bonjour, l’équipe : rien à masquer — sk- fc-1 ghp_ AKIA eyJ Bearer x",
         "Bonjour, l’équipe : rien à masquer — sk- fc-1 ghp_ AKIA eyJ Bearer x"},
        {"aws 16", "id=" + aws_upper, "id=" + M},
        {"aws 15", "id=" + aws_upper.substr(0, 19), "id=" + aws_upper.substr(0, 19)},
        {"inside a word", "tokenghp_" + token(12) + "!", "token" + M + "!"},
        {"token ends at a dot", "sk-or-" + token(20) + ".rest of it", M + ".rest of it"},
        {"several skip texts", "ghp_" + skip + skip + "x y", M + " y"},
        {"skip text elsewhere", skip + "ghp_abc", skip + "ghp_abc"},
        {"short prefix then key inside it", "ghp_fc-" + token(8), "ghp_" + M},
        {"two keys", "sk-ant-" + token(30) + "," + "nfp_" + token(8), M + "," + M},
        {"bearer 16", "Authorization: Bearer " + token(16), "Authorization: Bearer " + M},
        {"bearer 15", "Authorization: Bearer " + token(15), "Authorization: Bearer " + token(15)},
        {"bearer with dots", "Bearer abc.def.ghi.jkl.mno", "Bearer " + M},
        {"lower-case bearer", "authorization: bearer " + token(40), "authorization: bearer " + token(40)},
        {"bearer key masked first", "Bearer sk-or-" + token(40), "Bearer " + M},
        {"jwt", "token=" + jwt + "&next", "token=" + M + "&next"},
        {"jwt four pieces", jwt + ".more", jwt + ".more"},
        {"jwt piece of 9", header + "." + payload + ".123456789", header + "." + payload + ".123456789"},
        {"jwt piece of 10", header + "." + payload + ".1234567890", M},
        {"jwt second piece not eyJ", header + ".abcdefghijkl." + signature,
         header + ".abcdefghijkl." + signature},
        {"jwt inside a longer run", "xx" + jwt, "xx" + M},
        {"jwt after a rejected start", "eyJa." + jwt, "eyJa." + M},
        {"already masked", "a " + M + " Bearer " + M + " " + M + "_" + M, "a " + M + " Bearer " + M + " " + M + "_" + M},
        {"image payload untouched", "see " + image + "\"", "see " + image + "\""},
        {"jwt across the end of an image", image + "eyJ0123456789.eyJ0123456789.0123456789",
         image + "eyJ0123456789.eyJ0123456789.0123456789"},
        {"jwt just after an image", image + "." + jwt, image + "." + M},
        {"jwt whose head would reach into an image",
         "data:image/gif;base64,R0lGODlheyJ0123456789.eyJ0123456789.0123456789" + jwt,
         "data:image/gif;base64,R0lGODlheyJ0123456789.eyJ0123456789.0123456789" + M},
        {"prefix across the end of an image", image + "_live_" + token(20), image + "_live_" + token(20)},
        {"image then key", "[" + image + "] ghp_" + token(20), "[" + image + "] " + M},
        {"image between keys", "AKIA" + token(16) + " " + image + " Bearer " + token(20),
         M + " " + image + " Bearer " + M},
        {"key runs up to an image", "ghp_" + token(12) + image, M + image},
        {"short key before an image", "ghp_" + token(8) + image, "ghp_" + token(8) + image},
        {"jwt runs up to an image", jwt + image, M + image},
        {"not an image: no subtype", "data:image/;base64,AKIA" + token(16), "data:image/;base64," + M},
        {"not an image: no base64", "data:image/png,AKIA" + token(16), "data:image/png," + M},
        {"subtype of 127", "data:image/" + std::string(127, 'x') + ";base64,AKIA" + token(16),
         "data:image/" + std::string(127, 'x') + ";base64,AKIA" + token(16)},
        {"not an image: subtype of 128", "data:image/" + std::string(128, 'x') + ";base64,AKIA" + token(16),
         "data:image/" + std::string(128, 'x') + ";base64," + M},
        {"not an image: text type", "data:text/plain;base64,AKIA" + token(16), "data:text/plain;base64," + M},
    };
    cases.insert(cases.end(), specific.begin(), specific.end());

    for (const Case& c : cases) {
        const std::string once = mask_secrets(c.text);
        EXPECT_EQ(once, c.masked) << c.name << ": " << c.text;
        EXPECT_EQ(mask_secrets(once), once) << c.name << " (masked twice)";
    }
}

// The head left in front of a masked JWT can be JWT-shaped once the marker
// cuts it short; it is masked at once so that masking again changes nothing.
TEST(MaskSecrets, MasksTheJwtShapedHeadLeftBeforeAMaskedToken) {
    const std::string head = header + "." + payload + ".0123456789";
    const std::string text = "x " + head + jwt + " y";
    const std::string masked = mask_secrets(text);
    EXPECT_EQ(masked, "x " + M + M + " y");
    EXPECT_EQ(mask_secrets(masked), masked);
}

TEST(MaskSecrets, LeavesLargeImagesByteForByte) {
    // Random payload bytes meet "AKIA" followed by 16 letters or digits now
    // and then; none of them may be touched.
    std::mt19937_64 rng(7);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "{\"url\":\"data:image/jpeg;base64,";
    for (int i = 0; i < 4'000'000; ++i) {
        if (i % 100'000 == 0) text.append("AKIAABCDEFGHIJKLMNOP/eyJ");
        text.push_back(alphabet[rng() % alphabet.size()]);
    }
    text.append("\"} Bearer " + token(32));
    const std::string masked = mask_secrets(text);
    ASSERT_EQ(masked.size(), text.size() - 32 + M.size());
    EXPECT_EQ(masked.compare(0, text.size() - 32, text, 0, text.size() - 32), 0);
    EXPECT_TRUE(masked.ends_with("Bearer " + M));
}

// ---------------------------------------------------------------------------
// The three passes written the plain way, one position at a time, and
// repeated until the text no longer changes. The real masking must give the
// same text in one application.

namespace plain {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool key_char(char c) { return alnum(c) || c == '_' || c == '-'; }
bool bearer_char(char c) { return key_char(c) || c == '.'; }

std::size_t image_length(std::string_view t, std::size_t i) {
    if (!t.substr(i).starts_with("data:image/")) return 0;
    std::size_t j = i + 11;
    while (j < t.size() && j - (i + 11) <= 127 && (alnum(t[j]) || t[j] == '+' || t[j] == '.' || t[j] == '-')) ++j;
    if (j == i + 11 || j - (i + 11) > 127 || !t.substr(j).starts_with(";base64,")) return 0;
    j += 8;
    while (j < t.size() && (alnum(t[j]) || t[j] == '+' || t[j] == '/' || t[j] == '=')) ++j;
    return j - i;
}

std::size_t run_end(std::string_view t, std::size_t from, bool (*in_run)(char)) {
    std::size_t j = from;
    while (j < t.size() && in_run(t[j])) {
        if (image_length(t, j) > 0) return j;
        ++j;
    }
    return j;
}

std::string keys(std::string_view t) {
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (std::size_t n = image_length(t, i)) {
            out.append(t.substr(i, n));
            i += n;
            continue;
        }
        const Prefix* row =
            std::find_if(std::begin(prefixes), std::end(prefixes), [&](const Prefix& p) { return t.substr(i).starts_with(p.text); });
        if (row == std::end(prefixes)) {
            out.push_back(t[i++]);
            continue;
        }
        std::size_t j = i + row->text.size();
        bool skipped = false;
        while (t.substr(j).starts_with("[REDACTÉ]_")) j += 11, skipped = true;
        const std::size_t end = run_end(t, j, key_char);
        if (!skipped && end - j < row->min_token) {
            out.append(row->text);
            i += row->text.size();
        } else {
            out.append(M);
            i = end;
        }
    }
    return out;
}

std::string bearers(std::string_view t) {
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (!t.substr(i).starts_with("Bearer ")) {
            out.push_back(t[i++]);
            continue;
        }
        const std::size_t end = run_end(t, i + 7, bearer_char);
        out.append("Bearer ");
        if (end - (i + 7) >= 16) {
            out.append(M);
            i = end;
        } else {
            i += 7;
        }
    }
    return out;
}

bool jwt_shaped(std::string_view run) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t dot = run.find('.', from);
        pieces.push_back(run.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    return pieces.size() == 3 && pieces[0].size() >= 10 && pieces[1].size() >= 10 && pieces[2].size() >= 10 &&
           pieces[1].starts_with("eyJ");
}

std::string jwts(std::string_view t) {
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (std::size_t n = image_length(t, i)) {
            out.append(t.substr(i, n));
            i += n;
            continue;
        }
        if (!t.substr(i).starts_with("eyJ")) {
            out.push_back(t[i++]);
            continue;
        }
        const std::size_t end = run_end(t, i, bearer_char);
        if (jwt_shaped(t.substr(i, end - i))) {
            out.append(M);
            i = end;
        } else {
            out.append("eyJ");
            i += 3;
        }
    }
    return out;
}

std::string mask_until_stable(std::string text) {
    for (;;) {
        std::string next = jwts(bearers(keys(text)));
        if (next == text) return text;
        text = std::move(next);
    }
}

}  // namespace plain

TEST(MaskSecrets, AgreesWithThePlainPassesOnRandomMixtures) {
    const std::array<std::string, 41> pieces{
        "sk-or-", "sk-ant-", "sk-proj-", "nfp_", "fc-", "ghp_", "gho_", "ghu_", "ghs_", "github_pat_",
        "sk_live_", "sk_test_", "rk_live_", "AKIA", skip, "Bearer ", "bearer ", "eyJ", ".", "..",
        "data:image/png;base64,", "data:image/svg+xml;base64,", "data:image/", ";base64,", "data",
        "abcdefgh", "A1B2C3D4E5", "x", "-", "_", " ", ":", "é", "+/=", M, "K",
        "eyJ0123456789", ".eyJ0123456789", ".0123456789", "0123456789", ".012345678",
    };
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 20'000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < count; ++i) text.append(pieces[rng() % pieces.size()]);
        const std::string masked = mask_secrets(text);
        ASSERT_EQ(masked, plain::mask_until_stable(text)) << text;
        ASSERT_EQ(mask_secrets(masked), masked) << text;
    }
}

TEST(MaskSecrets, HandlesLongRunsFullOfCandidates) {
    std::string dotted;
    std::string undotted;
    for (int i = 0; i < 20'000; ++i) {
        dotted.append("eyJ0123456789.");
        undotted.append("eyJ");
    }
    const std::string short_tail = undotted + ".eyJ0123456789.123456789";
    EXPECT_EQ(mask_secrets(dotted), dotted);
    EXPECT_EQ(mask_secrets(undotted), undotted);
    EXPECT_EQ(mask_secrets(short_tail), short_tail);
    EXPECT_EQ(mask_secrets(undotted + ".eyJ0123456789.1234567890"), M);
}

// ---------------------------------------------------------------------------

TEST(MaskSecretsInValue, MasksStringsAtAnyDepthAndLeavesNamesAlone) {
    const std::string key = "sk-or-v1-" + token(40);
    json::Value value = {
        {key, {{"list", {1, "plain", {{"inner", {"Bearer " + token(20), nullptr, true}}}}}}},
        {"n", 42},
        {"s", "key=" + key},
    };
    mask_secrets_in_value(value);
    const json::Value expected = {
        {key, {{"list", {1, "plain", {{"inner", {"Bearer " + M, nullptr, true}}}}}}},
        {"n", 42},
        {"s", "key=" + M},
    };
    EXPECT_EQ(value, expected);
}

TEST(MaskSecretsInValue, KeepsTheOrderOfAChatHistory) {
    const std::string image_url = "data:image/png;base64," + image_payload;
    json::Ordered history = json::Ordered::array({
        {{"role", "user"},
         {"content", json::Ordered::array({{{"type", "text"}, {"text", "voici ghp_" + token(36)}},
                                           {{"type", "image_url"}, {"image_url", {{"url", image_url}}}}})}},
        {{"role", "assistant"}, {"content", "ok " + jwt}},
    });
    mask_secrets_in_value(history);
    EXPECT_EQ(json::dump_compact(history),
              "[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"voici " + M +
                  "\"},{\"type\":\"image_url\",\"image_url\":{\"url\":\"" + image_url +
                  "\"}}]},{\"role\":\"assistant\",\"content\":\"ok " + M + "\"}]");
}

}  // namespace
}  // namespace brisken
