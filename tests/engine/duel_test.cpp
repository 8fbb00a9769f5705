/*
 * Tests the duel code in two parts. The first part covers the text helpers: extract_figures reads
 * euro amounts out of French text, money_suffix_kind classifies what follows a number,
 * central_value picks the amount of the marked line, and compare_duel_answers gives the relative
 * gap between two answers. The second part uses the DuelCall fixture to run real calls against two
 * local HttpServers. One server is reached through the built-in base URL, the other through the
 * base environment variable. These tests check which server is asked and the request body. They
 * also check the usage event line, the daily budget file and which mission budget each thread
 * charges.
 */
#include "engine/duel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "chat/curl_request.h"
#include "support/private_data_root.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brisken {
namespace {

using test::HttpServer;
using test::Reply;

// A text and the figures expected from it, in order. The flag is set for amounts followed by a
// per-month or per-m² suffix.
struct FigureCase {
    std::string_view text;
    std::vector<Figure> figures;
};

TEST(ExtractFigures, reads_french_euro_amounts) {
    // Spaces, narrow and no-break spaces, dots and commas are read as grouping or decimal marks
    // depending on their position. So "1.500 €" is 1500 while "1.234,56 €" is 1234.56. A number
    // glued to letters or digits, as in A320 or 2x500, yields nothing. "/mois" sets the flag but
    // "par mois" does not.
    const FigureCase cases[] = {
        {"1 234 567 €", {{1'234'567, false}}},
        {"12 500,50 €", {{12'500.5, false}}},
        {"1.500 €", {{1'500, false}}},
        {"1,5 million d'euros", {{1'500'000, false}}},
        {"3,5 M€", {{3'500'000, false}}},
        {"850 €/mois", {{850, true}}},
        {"15 m²", {}},
        {"2024", {}},
        {"2,5 Md€", {{2'500'000'000, false}}},
        {"2,5 M€", {{2'500'000, false}}},
        {"5 m de haut", {}},
        {"3 mois", {}},
        {"1.234 €", {{1'234, false}}},
        {"1.234 million d'euros", {{1'234'000, false}}},
        {"1\u202F234\u00A0€", {{1'234, false}}},
        {"1,234,567 €", {{1'234'567, false}}},
        {"1.234,56 €", {{1'234.56, false}}},
        {"12 k€ puis 3 milliards d\u2019euros", {{12'000, false}, {3'000'000'000, false}}},
        {"2 mds €, 40 EUR, 7 euros", {{2'000'000'000, false}, {40, false}, {7, false}}},
        {"1 200 € / mois et 950 € le m²", {{1'200, true}, {950, true}}},
        {"100 euros par mois", {{100, false}}},
        {"Entre 300 000 € et 350 000 €, soit 1 200 €/mois.", {{300'000, false}, {350'000, false}, {1'200, true}}},
        {"En 2024 1 200 €", {{1'200, false}}},
        {"L'A320 € ; 2x500 € ; m²3 € ; É5 €", {}},
        {"(45 €) et «60 €»", {{45, false}, {60, false}}},
        {"Prix : 0 €.", {{0, false}}},
        {"", {}},
    };
    for (const FigureCase& c : cases) EXPECT_EQ(extract_figures(c.text), c.figures) << c.text;
}

TEST(ExtractFigures, skips_invalid_bytes_and_amounts_too_large_to_hold) {
    // The invalid byte before the amount is skipped, and the amount after it is still read.
    EXPECT_EQ(extract_figures("\xff 12 €"), (std::vector<Figure>{{12, false}}));
    // Four hundred nines scaled by a billion cannot be held as an amount, so no figure is
    // returned.
    EXPECT_TRUE(extract_figures(std::string(400, '9') + " Md€").empty());
}

TEST(MoneySuffixKind, tells_euros_from_euros_per_unit_and_other_text) {
    struct Case {
        std::string_view text;
        MoneySuffix kind;
    };
    // Leading spaces and no-break spaces are skipped. "€/mois", "€ / mois", "€ le m²" and "eur/m²"
    // give EurosPerMonth, while "€ par mois" counts as plain euros.
    const Case cases[] = {
        {"€", MoneySuffix::Euros},
        {"  € HT", MoneySuffix::Euros},
        {"\u00A0€/mois", MoneySuffix::EurosPerMonth},
        {"€ / mois", MoneySuffix::EurosPerMonth},
        {"€ le m²", MoneySuffix::EurosPerMonth},
        {"€ par mois", MoneySuffix::Euros},
        {"d'euros", MoneySuffix::Euros},
        {"d\u2019euros", MoneySuffix::Euros},
        {"de euros", MoneySuffix::Euros},
        {"euro", MoneySuffix::Euros},
        {"eur/m²", MoneySuffix::EurosPerMonth},
        {"EUR", MoneySuffix::NotMoney},
        {"dollars", MoneySuffix::NotMoney},
        {"d'habitants", MoneySuffix::NotMoney},
        {"", MoneySuffix::NotMoney},
    };
    for (const Case& c : cases) EXPECT_EQ(money_suffix_kind(c.text), c.kind) << c.text;
}

TEST(CentralValue, reads_the_last_amount_of_the_first_marked_line) {
    // The marker is matched whatever its case, and CRLF ends the marked line.
    EXPECT_EQ(central_value("Analyse du marché.\r\nVALEUR CENTRALE : 3 500 €\r\n"), 3'500);
    // With two amounts on the marked line, the last one wins: 3400.
    EXPECT_EQ(central_value("Valeur centrale : entre 3 000 € et 3 400 €"), 3'400);
    // Only the first marked line counts. Its 4,5 % is not a euro amount, so the later 100 € line
    // is ignored and the result is empty.
    EXPECT_EQ(central_value("Rendement\nvaleur centrale : 4,5 %\nVALEUR CENTRALE : 100 €"), std::nullopt);
    EXPECT_EQ(central_value("Aucun marqueur : 100 €"), std::nullopt);
    EXPECT_EQ(central_value(""), std::nullopt);
}

TEST(CompareDuelAnswers, gives_the_relative_gap_of_comparable_figures) {
    struct Case {
        std::string_view a;
        std::string_view b;
        std::optional<double> gap;
    };
    // Expected gaps are the difference divided by the larger value, e.g. 400/3900. For amounts
    // below 1 the expected gap is the plain difference, 0.3. The expected 0.0 means the median of
    // 100, 200, 300 and 400 is taken as 300, the upper middle one. No figure on one side, or only
    // zeros, gives no gap.
    const Case cases[] = {
        {"Estimation.\nVALEUR CENTRALE : 3 500 €", "Autre avis.\nVALEUR CENTRALE : 3 900 €", 400.0 / 3'900},
        // Central values of 0 fall back to the other amounts (medians 1,000 and 1,100).
        {"Loyer 1 000 €\nVALEUR CENTRALE : 0 €", "Loyer 1 100 €\nVALEUR CENTRALE : 0 €", 100.0 / 1'100},
        // A percentage has no central value: the answers' medians are compared.
        {"Coût 2 000 €\nVALEUR CENTRALE : 5 %", "Coût 2 500 €\nVALEUR CENTRALE : 2 400 €", 500.0 / 2'500},
        {"1 200 €/mois, soit 14 400 € par an", "1 300 €/mois, soit 15 600 € par an", 100.0 / 1'300},
        {"100 €, 200 €, 300 €, 400 €", "300 €", 0.0},
        {"0,5 €", "0,2 €", 0.3},
        {"Budget : 5 000 €", "Je ne sais pas.", std::nullopt},
        {"0 €", "0 €", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> gap = compare_duel_answers(c.a, c.b);
        ASSERT_EQ(gap.has_value(), c.gap.has_value()) << c.a << " | " << c.b;
        // The tolerance absorbs rounding in the division.
        if (gap) EXPECT_NEAR(*gap, *c.gap, 1e-12) << c.a << " | " << c.b;
    }
}

// ---- The calls, against a loopback stand-in of the chat service -------------

constexpr std::string_view completions = "/api/v1/chat/completions";
// Key carried by the duel question; the request must send it as the bearer token.
constexpr std::string_view key = "sk-or-v1-duel-test";

// Blocking reply body with one assistant message and usage; content may be null.
json::Value completion(json::Value content, int tokens = 40, double cost = 0.002) {
    return {{"choices", json::Value::array({{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}})},
            {"usage", {{"total_tokens", tokens}, {"cost", cost}}}};
}

class DuelCall : public ::testing::Test {
protected:
    // Deletes the daily budget file and clears the current mission budget, so each test starts
    // with no charges.
    void SetUp() override {
        std::filesystem::remove(daily_budget_path());
        set_mission_budget(nullptr);
    }
    void TearDown() override { set_mission_budget(nullptr); }

    // Retry waits do nothing, so a retried call costs no wall time.
    static RetryPause no_pause() {
        return [](std::chrono::milliseconds) {};
    }

    HttpServer m_service;
    // Reached only through BRISKEN_OPENROUTER_BASE; the first test checks it receives no request.
    HttpServer m_local_override;
    testing::ScopedBuiltinBaseUrl m_seam{m_service.url("/api/v1")};
    test::ScopedEnv m_base{"BRISKEN_OPENROUTER_BASE", m_local_override.url("/api/v1").c_str()};
    test::ScopedEnv m_cap{"BRISKEN_DAILY_BUDGET_USD", nullptr};
    // The request's user message must be the question followed by the reference text.
    const DuelQuestion m_question{"Prix du m² à Lyon ?", "\n\nDocument de référence :\n```\n4 800 €\n```",
                                  std::string(key)};
};

TEST_F(DuelCall, asks_the_built_in_service_with_the_duel_prompt_and_returns_the_trimmed_answer) {
    // Newlines and spaces around the answer check that it comes back trimmed.
    m_service.on("POST", std::string(completions), Reply::json(200, completion("\n  VALEUR CENTRALE : 4 900 €  \n")));
    m_local_override.on("POST", std::string(completions), Reply::json(200, completion("mauvais service")));

    ::testing::internal::CaptureStdout();
    auto answer = ask_duel_model(m_question, "openai/gpt-x", no_pause());
    // The captured output holds the usage event line checked below.
    const std::string events = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "VALEUR CENTRALE : 4 900 €");
    EXPECT_EQ(m_local_override.request_count(), 0u);

    const auto requests = m_service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(key));
    const json::Value body = requests[0].json_body();
    EXPECT_EQ(body["model"], "openai/gpt-x");
    // Fixed request shape: 2000 max tokens, low reasoning effort and usage reporting switched on.
    EXPECT_EQ(body["max_tokens"], 2000);
    EXPECT_EQ(body["reasoning"], (json::Value{{"effort", "low"}}));
    EXPECT_EQ(body["usage"], (json::Value{{"include", true}}));
    EXPECT_EQ(body["messages"],
              (json::Value::array({{{"role", "system"}, {"content", std::string(duel_prompt)}},
                                   {{"role", "user"}, {"content", m_question.question + m_question.reference}}})));

    // The usage reaches the window as an event line and the machine's daily budget.
    EXPECT_EQ(events, R"({"data":"{\"cost\":0.002,\"tokens\":40}","kind":"usage"})"
                      "\n");
    // The daily budget file records one call and its 40 tokens.
    const DailyBudgetState daily = load_daily_budget(daily_budget_path(), utc_today());
    EXPECT_EQ(daily.tokens, 40u);
    EXPECT_EQ(daily.calls, 1u);
}

TEST_F(DuelCall, both_threads_charge_the_turn_that_asked) {
    m_service.on("POST", std::string(completions),
                 Reply::json(200, completion("VALEUR CENTRALE : 5 000 €", 100, 0.25)));
    // turn is passed explicitly to both threads. elsewhere is installed as the first thread's
    // current budget, to show that the passed budget is charged instead.
    auto turn = std::make_shared<MissionBudget>();
    auto elsewhere = std::make_shared<MissionBudget>();

    std::expected<std::string, std::string> answers[2];
    std::shared_ptr<MissionBudget> slot_after[2];
    ::testing::internal::CaptureStdout();
    {
        // The jthreads join at the end of this block, before any result is read.
        std::jthread first([&] {
            const ScopedMissionBudget own(elsewhere);
            answers[0] = duel_model_thread(m_question, "model/a", turn, no_pause());
            slot_after[0] = current_mission_budget();
        });
        std::jthread second([&] {
            answers[1] = duel_model_thread(m_question, "model/b", turn, no_pause());
            slot_after[1] = current_mission_budget();
        });
    }
    ::testing::internal::GetCapturedStdout();

    for (const auto& answer : answers) EXPECT_EQ(answer, "VALEUR CENTRALE : 5 000 €");
    // Two calls of 100 tokens and 0.25 USD each give 200 tokens and 500,000 micro-dollars.
    EXPECT_EQ(turn->tokens.load(), 200u);
    EXPECT_EQ(turn->cost_micro_usd.load(), 500'000u);
    EXPECT_EQ(elsewhere->tokens.load(), 0u);
    // Each thread's current budget is as it was before the call: the first keeps elsewhere, the
    // second has none.
    EXPECT_EQ(slot_after[0], elsewhere);
    EXPECT_EQ(slot_after[1], nullptr);
    EXPECT_EQ(current_mission_budget(), nullptr);

    std::vector<std::string> models;
    // Both models were asked, in either order.
    for (const auto& request : m_service.requests()) models.push_back(request.json_body()["model"]);
    EXPECT_THAT(models, ::testing::UnorderedElementsAre("model/a", "model/b"));
}

TEST_F(DuelCall, a_refused_request_gives_its_error_text_and_charges_nothing) {
    m_service.on("POST", std::string(completions), Reply::json(401, {{"error", {{"message", "No auth"}}}}));
    auto turn = std::make_shared<MissionBudget>();
    auto answer = duel_model_thread(m_question, "model/a", turn, no_pause());
    ASSERT_FALSE(answer);
    // The error text depends on the status, not on the body's message, which is absent from it.
    EXPECT_EQ(answer.error(), "OpenRouter (401) : Clé API refusée. Vérifiez votre clé OpenRouter.");
    EXPECT_EQ(turn->tokens.load(), 0u);
    // Nothing is charged, so no daily budget file is created.
    EXPECT_FALSE(std::filesystem::exists(daily_budget_path()));
}

TEST_F(DuelCall, a_reply_without_text_is_an_empty_answer_with_no_figures) {
    // Two handlers are set, one with null content and one with an empty choices array. The loop
    // makes two calls, and each must read as an empty answer.
    m_service.on("POST", std::string(completions), Reply::json(200, completion(nullptr, 0, 0.0)))
        .on("POST", std::string(completions), Reply::json(200, {{"choices", json::Value::array()}}));
    for (int i = 0; i < 2; ++i) {
        auto answer = ask_duel_model(m_question, "model/a", no_pause());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "");
    }
    // An empty answer holds no figures, so no gap can be computed.
    EXPECT_EQ(compare_duel_answers("", "VALEUR CENTRALE : 10 €"), std::nullopt);
}

}  // namespace
}  // namespace brisken
