/*
 * Pins the text helpers that turn names into ids, ids back into labels, and missions into one-line
 * descriptions. Each uses a table of input and exact output, and the input is printed on failure.
 * The cases fix the Unicode handling: which Latin letters are transliterated, how full upper-case
 * mappings apply, and that lengths are measured in characters.
 */
#include "agents/agent_text.h"

#include <gtest/gtest.h>

namespace brisken {
namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

TEST(Slugify, TransliteratesLatinLettersAndSeparatesEverythingElse) {
    // Only the listed accented letters map to ASCII. Ñ, Ø, Ý, ß, Ð, Þ, quotes, punctuation and
    // invalid bytes act as separators. A run of separators becomes one hyphen, leading and
    // trailing ones are dropped, and underscores are kept.
    const TextCase cases[] = {
        {"Contrôleur Devis & Factures", "controleur-devis-factures"},
        {"ñandú", "nandu"},
        {"Ñandú", "andu"},  // Ñ has no transliteration and becomes a separator
        {"Æther Œuvre", "aether-oeuvre"},
        {"", ""},
        {"a_b", "a_b"},
        {"!!!", ""},
        {"  Été à l'Hôtel  ", "ete-a-l-hotel"},
        {"ÀÁÂÃÄÅ àáâãäå ÇçÈÉÊËèéêë ÌÍÎÏìíîï ÒÓÔÕÖòóôõö ÙÚÛÜùúûü ÿ",
         "aaaaaa-aaaaaa-cceeeeeeee-iiiiiiii-oooooooooo-uuuuuuuu-y"},
        {"Øre Ýves ßa Ðe Þa", "re-ves-a-e-a"},
        {"Qualificateur d'Usines", "qualificateur-d-usines"},
        {"Comparateur de Cotations (RFQ)", "comparateur-de-cotations-rfq"},
        {"--Déjà -- vu--", "deja-vu"},
        {"Agent 2 · Ventes’Export", "agent-2-ventes-export"},
        {"a\xff" "b", "a-b"},  // an invalid byte is one more separator
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(slugify(input), expected) << input;
}

TEST(DisplayNameFromId, SpacesOutPlainIdentifiersOnly) {
    // Only a trimmed id of several lower-case words joined by hyphens or underscores becomes a
    // label. Upper case, an inner space or a single word comes back unchanged, and é counts as
    // lower case.
    const TextCase cases[] = {
        {"veille-concurrentielle", "Veille concurrentielle"},
        {"auditeur_geo", "Auditeur geo"},
        {"  analyste-de-donnees ", "Analyste de donnees"},
        {"Veille-Concurrentielle", "Veille-Concurrentielle"},
        {"mon agent", "mon agent"},
        {"mon-agent x", "mon-agent x"},
        {"veille", "veille"},
        {"élan-vital", "Élan vital"},
        {"ß-team", "SS team"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(display_name_from_id(input), expected) << input;
}

TEST(CapitalizeFirst, UsesTheFullUpperCaseMappingOfTheFirstCharacter) {
    // ß maps to SS, so the result can be longer than the input; only the first character changes.
    const TextCase cases[] = {{"", ""}, {"élan", "Élan"}, {"ßa", "SSa"}, {"déjà Vu", "Déjà Vu"}, {"1er", "1er"}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(capitalize_first(input), expected) << input;
}

TEST(DescribeAgent, TakesTheRoleOrTheMissionFromTheFirstLine) {
    const std::string long_sentence(170, 'x');
    // The role after Tu es becomes the description, skipping a quoted name with its comma or colon
    // and a leading article. Text after Ta mission and a colon, even a no-break-space colon, is
    // used the same way. The result is capitalised and cut at its first sentence end, with
    // trailing dots dropped. Without a marker, the first sentence of the first non-blank line is
    // used.
    const TextCase cases[] = {
        {"Tu es « Léa », l'assistante commerciale. Elle répond aux clients.", "Assistante commerciale"},
        {"Ta mission : surveiller les prix.", "Surveiller les prix"},
        {"Tu es \"Max\": un agent de tri", "Agent de tri"},
        {"Tu es “Zoé”,: la gardienne du stock...", "Gardienne du stock"},
        {"Tu es l’archiviste du cabinet", "Archiviste du cabinet"},
        {"Tu es une analyste financière. Sois précise.", "Analyste financière"},
        {"Tu es « Léa sans fin", "« Léa sans fin"},  // no closing quote: nothing skipped
        {"\n  \n  Bonjour. Tu aides.\nSuite", "Bonjour"},
        {"Contexte. Ta mission\u00A0: classer les pièces", "Classer les pièces"},
        {"Ta mission :   \nAutre ligne", "Ta mission :"},  // nothing after the marker: the line itself
        {"Tu es analyste de veille concurrentielle. Pour chaque concurrent cité",
         "Analyste de veille concurrentielle"},
        {"", ""},
    };
    for (const auto& [mission, expected] : cases) EXPECT_EQ(describe_agent("mon-agent", mission), expected) << mission;

    // Text over 150 characters becomes its first 148 plus an ellipsis; exactly 150 characters are
    // kept whole.
    const std::string described = describe_agent("x", "Ta mission : " + long_sentence + " fin");
    EXPECT_EQ(described, "X" + std::string(147, 'x') + "…");
    EXPECT_EQ(describe_agent("x", "Ta mission : " + std::string(150, 'a')), "A" + std::string(149, 'a'));
}

TEST(DescribeAgent, SampleAgentsHaveFixedTexts) {
    // These sample ids have fixed descriptions that win over the mission, even an empty one.
    EXPECT_EQ(describe_agent("auditeur-geo", "Tu es quelqu'un d'autre."),
              "Prépare un audit de visibilité du site et classe les corrections par impact.");
    EXPECT_EQ(describe_agent("chasseur-de-leads", ""),
              "Prépare une liste de 10 à 15 entreprises cibles avec leur site et une première évaluation.");
    EXPECT_EQ(describe_agent("veille-concurrentielle", ""),
              "Compare les concurrents dans un rapport sourcé avec leurs forces, leurs faiblesses et les "
              "opportunités.");
    EXPECT_EQ(describe_agent("chasseur-immeubles-marseille", ""),
              "Classe les immeubles à vendre à Marseille selon leur rendement et leur potentiel.");
}

TEST(AgentDisplayDescription, PrefersAMeaningfulOwnDescription) {
    AgentSpec agent;
    agent.id = "tri";
    agent.mission = "  Tu es l'agent de tri des factures. Range tout.";
    agent.description = "  Range les factures par mois. ";
    // An agent's own description is trimmed and used unless it is blank or the start of the
    // trimmed mission. In those cases the description derived from the mission is used.
    EXPECT_EQ(agent_display_description(agent), "Range les factures par mois.");
    agent.description = " \n";
    EXPECT_EQ(agent_display_description(agent), "Agent de tri des factures");
    agent.description = "Tu es l'agent de tri";  // copied from the prompt
    EXPECT_EQ(agent_display_description(agent), "Agent de tri des factures");
    agent.description = "Tu es bien plus";  // starts like a prompt but is not copied from this one
    EXPECT_EQ(agent_display_description(agent), "Tu es bien plus");
}

}  // namespace
}  // namespace brisken
