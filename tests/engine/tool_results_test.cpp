/*
 * Tests the helpers that shape tool results before they go back to the model. note_tool_failure
 * counts results that begin with the word "Erreur", keyed by tool_call_key's target, and appends a
 * warning from the third failure on one target. clip_tool_result cuts over-long results in the
 * middle, by characters. The stop notice and the invalid-arguments message wrap given text in
 * fixed wording. warning() and clip_note() rebuild the exact appended texts, so expectations
 * follow the counts.
 */
#include "engine/tool_results.h"

#include <gtest/gtest.h>

#include <string>

namespace brisken {
namespace {

// The warning follows the untouched result on a new line and repeats the running failure count for
// that target.
std::string warning(std::string_view result, int count) {
    return std::string(result) + "\n[Tormune] Cet appel a déjà échoué " + std::to_string(count) +
           " fois sur cette cible : ne le relance pas tel quel. Change d'approche (autre outil, autres arguments, "
           "lire d'abord le fichier) ou explique le blocage.";
}

// The total is given in characters, which the wide-text test shows can differ from bytes.
std::string clip_note(std::size_t total) {
    return "\n… [résultat tronqué : " + std::to_string(total) +
           " caractères au total ; affine la demande (filtre, plage de lignes) pour voir le reste]\n";
}

TEST(NoteToolFailure, counts_only_results_that_begin_with_the_exact_word) {
    struct Case {
        std::string_view result;
        std::uint32_t counted;
    };
    // Only a result starting with the exact, case-sensitive word counts. A prefix of it, lower
    // case, a leading space, the word later in the text or an empty result do not.
    const Case cases[] = {
        {"Erreur", 1},
        {"Erreur : fichier introuvable", 1},
        {"Erreu", 0},
        {"erreur : en minuscules", 0},
        {" Erreur avec une espace devant", 0},
        {"Le fichier contient le mot Erreur", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        ToolFailureCounters counters;
        // Below the warning threshold the result comes back unchanged, whether it counted or not.
        EXPECT_EQ(note_tool_failure(counters, "read_file", "{}", std::string(c.result)), c.result);
        EXPECT_EQ(counters.tool_failures, c.counted) << c.result;
        // With a single target, the map holds one entry exactly when the failure counted.
        EXPECT_EQ(counters.failed_calls.size(), c.counted) << c.result;
    }
}

TEST(NoteToolFailure, warns_from_the_third_failure_of_the_same_target) {
    ToolFailureCounters counters;
    const std::string args = R"({"path": "notes/a.md"})";
    const std::string failed = "Erreur : lecture impossible";
    EXPECT_EQ(note_tool_failure(counters, "read_file", args, failed), failed);
    EXPECT_EQ(note_tool_failure(counters, "read_file", args, failed), failed);
    // The third failure on the same key is the first to carry the warning, with count 3.
    EXPECT_EQ(note_tool_failure(counters, "read_file", args, failed), warning(failed, 3));
    EXPECT_EQ(note_tool_failure(counters, "read_file", args, failed), warning(failed, 4));
    EXPECT_EQ(counters.tool_failures, 4u);
    // The key joins the tool name and the "path" argument with a colon.
    EXPECT_EQ(counters.failed_calls.at("read_file:notes/a.md"), 4u);
    // A success in between is not counted and resets nothing.
    EXPECT_EQ(note_tool_failure(counters, "read_file", args, "contenu"), "contenu");
    EXPECT_EQ(note_tool_failure(counters, "read_file", args, failed), warning(failed, 5));
}

TEST(NoteToolFailure, two_targets_are_counted_apart) {
    ToolFailureCounters counters;
    const std::string failed = "Erreur : introuvable";
    // Two rounds give each path two failures, none of them warned.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(note_tool_failure(counters, "read_file", R"({"path":"a.md"})", failed), failed);
        EXPECT_EQ(note_tool_failure(counters, "read_file", R"({"path":"b.md"})", failed), failed);
    }
    // Only b reaches its third failure; the total across targets is 2 + 2 + 1 = 5 while a stays at
    // 2.
    EXPECT_EQ(note_tool_failure(counters, "read_file", R"({"path":"b.md"})", failed), warning(failed, 3));
    EXPECT_EQ(counters.tool_failures, 5u);
}

TEST(ToolCallKey, takes_the_path_then_the_url_then_the_whole_text) {
    struct Case {
        std::string_view tool;
        std::string_view args;
        std::string_view key;
    };
    // A "path" string wins over "url", and a non-string path is skipped in favour of the url.
    // Without a usable string, or when the arguments are not valid JSON or not an object, the key
    // uses the whole raw text. Empty arguments leave nothing after the colon.
    const Case cases[] = {
        {"read_file", R"({"path": "notes/a.md", "url": "https://x.fr"})", "read_file:notes/a.md"},
        {"fetch_url", R"({"url": "https://x.fr"})", "fetch_url:https://x.fr"},
        {"fetch_url", R"({"path": 3, "url": "https://x.fr"})", "fetch_url:https://x.fr"},
        {"read_file", R"({"path": 3})", R"(read_file:{"path": 3})"},
        {"read_file", R"({"path": "a.md")", R"(read_file:{"path": "a.md")"},
        {"run_command", R"(["path", "a"])", R"(run_command:["path", "a"])"},
        {"read_file", "", "read_file:"},
    };
    for (const Case& c : cases) EXPECT_EQ(tool_call_key(c.tool, c.args), c.key) << c.args;
}

TEST(NoteToolFailure, arguments_that_are_not_json_key_on_their_whole_text) {
    ToolFailureCounters counters;
    // Unparsable arguments still count under their raw text, reaching 3.
    for (int i = 0; i < 3; ++i) note_tool_failure(counters, "write_file", "{pas du json", "Erreur : arguments");
    EXPECT_EQ(counters.failed_calls.at("write_file:{pas du json"), 3u);
}

TEST(ClipToolResult, cuts_in_the_middle_beyond_40000_bytes) {
    const std::string exact(40'000, 'a');
    // Exactly 40,000 characters are returned untouched; cutting starts one past that.
    EXPECT_EQ(clip_tool_result(exact), exact);

    // With 40,001 characters, the first 30,000 and the last 10,000 are kept, so the single 'm' in
    // the middle is what disappears, and the note reports 40,001.
    std::string over = std::string(30'000, 'h') + std::string(1, 'm') + std::string(10'000, 't');
    ASSERT_EQ(over.size(), 40'001u);
    EXPECT_TRUE(clip_tool_result(over) == std::string(30'000, 'h') + clip_note(40'001) + std::string(10'000, 't'));
}

TEST(ClipToolResult, counts_characters_when_cutting_wide_text) {
    // 14,000 three-byte characters: 42,000 bytes, over the threshold, but
    // fewer characters than the head: the head is the whole text and the
    // tail repeats its last 10,000 characters.
    std::string wide;
    // Each "€" is three bytes in UTF-8.
    for (int i = 0; i < 14'000; ++i) wide += "€";
    // Skipping 4,000 characters (12,000 bytes) leaves the last 10,000 characters as the tail.
    const std::string tail = wide.substr(3 * 4'000);
    EXPECT_TRUE(clip_tool_result(wide) == wide + clip_note(14'000) + tail);

    // 20,000 two-byte characters then 10,000 one-byte ones: no character is split.
    std::string mixed;
    // 20,000 "é" are 40,000 bytes. Adding 20,000 'z' gives 60,000 bytes but 40,000 characters,
    // which is the total the note reports.
    for (int i = 0; i < 20'000; ++i) mixed += "é";
    mixed += std::string(20'000, 'z');
    std::string head;
    for (int i = 0; i < 20'000; ++i) head += "é";
    // The head is the first 30,000 characters, all the "é" plus 10,000 'z', and the tail is the
    // last 10,000 'z'.
    head += std::string(10'000, 'z');
    EXPECT_TRUE(clip_tool_result(mixed) == head + clip_note(40'000) + std::string(10'000, 'z'));
}

TEST(MissionStopNotice, puts_the_reason_into_the_fixed_text) {
    // The reason is inserted before the first full stop of the fixed text.
    const json::Value notice = mission_stop_notice("nombre maximal d'étapes atteint");
    EXPECT_EQ(notice["role"], "user");
    EXPECT_EQ(notice["content"],
              "[Tormune] Arrêt de la mission : nombre maximal d'étapes atteint. N'appelle plus aucun outil. Rédige "
              "maintenant la synthèse finale : ce qui est terminé (avec les noms de fichiers), ce qui reste à faire, "
              "et la prochaine action conseillée. L'utilisateur pourra écrire « continue » pour reprendre.");
    // The message has only the role and content fields.
    EXPECT_EQ(notice.size(), 2u);
}

TEST(InvalidToolArgsMessage, quotes_the_first_160_characters_and_always_the_ellipsis) {
    // Even an 11-character argument text is followed by the ellipsis, and the reader's message
    // goes inside the parentheses as given.
    EXPECT_EQ(invalid_tool_args_message("write_file", R"({"path": "a)", "unexpected end of input at line 1 column 12"),
              "Erreur : arguments invalides pour `write_file` (JSON attendu : unexpected end of input at line 1 "
              "column 12). Reçu : {\"path\": \"a… Renvoie l'appel avec un objet JSON complet et valide.");

    std::string long_args;
    for (int i = 0; i < 200; ++i) long_args += "é";
    std::string first_160;
    for (int i = 0; i < 160; ++i) first_160 += "é";
    // 200 "é" are cut to 160 characters (320 bytes), never in the middle of a character.
    EXPECT_EQ(invalid_tool_args_message("edit_file", long_args, "x"),
              "Erreur : arguments invalides pour `edit_file` (JSON attendu : x). Reçu : " + first_160 +
                  "… Renvoie l'appel avec un objet JSON complet et valide.");
}

TEST(InvalidToolArgsMessage, gives_the_readers_description_then_its_position) {
    struct Case {
        std::string_view arguments;
        std::string_view position;  // how the text in parentheses ends
    };
    const Case cases[] = {
        {R"({"path": "a",})", " at line 1 column 14)"},
        {"{\n  \"path\": tru}", " at line 2 column 14)"},
        {"{", " at line 1 column 2)"},
    };
    for (const Case& c : cases) {
        // The error comes from the real JSON reader rather than a written string, so the check
        // follows its actual wording.
        const auto parsed = json::parse_value(c.arguments);
        ASSERT_FALSE(parsed) << c.arguments;
        const std::string text = invalid_tool_args_message("write_file", c.arguments, parsed.error());
        const std::size_t opening = text.find("(JSON attendu : ");
        const std::size_t closing = text.find("). Reçu : ");
        ASSERT_NE(opening, std::string::npos) << text;
        ASSERT_NE(closing, std::string::npos) << text;
        // The slice runs from the opening parenthesis through the closing one, which closing + 1
        // includes.
        const std::string quoted = text.substr(opening, closing + 1 - opening);
        // The column is one past the offending character: a lone "{" fails at column 2. The
        // reader's "parse error at" lead-in must not appear, while its "syntax error" description
        // must.
        EXPECT_TRUE(quoted.ends_with(c.position)) << quoted;
        EXPECT_EQ(quoted.find("parse error at"), std::string::npos) << quoted;
        EXPECT_NE(quoted.find("syntax error"), std::string::npos) << quoted;
    }
}

}  // namespace
}  // namespace brisken
