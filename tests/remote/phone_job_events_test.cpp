/*
 * Checks apply_mobile_job_event, which takes one streamed event kind and its JSON data for a phone
 * job and updates that job inside the shared CompanionState. The fixture seeds a single running
 * job "m-live" at rev 1 with an empty live reply, tools, timeline and deliverables, and it counts
 * repaint callbacks in wakes. The tests check that an accepted event raises rev and wakes the
 * callback, and that whole texts have secrets masked. Unknown kinds, data of the wrong type, or a
 * job id no longer in the list must change nothing.
 */
#include "remote/phone_job_events.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/phone_deliverables.h"
#include "remote_fixture.h"

namespace brisken {
namespace {

// A key-shaped string and the marker that replaces it. The tests compare exact strings, so the
// marker has to match byte for byte.
const std::string secret = "sk-or-v1abcdefghijklmnop";
const std::string masked = "[SECRET MASQUÉ]";

class PhoneJobEvents : public ::testing::Test {
protected:
    void SetUp() override {
        MobileJob job = test::sample_job("m-live");
        job.status = "running";
        job.live_reply.clear();
        job.tools.clear();
        job.timeline.clear();
        job.deliverables.clear();
        job.rev = 1;
        state = make_companion_state({job});
        set_repaint_callback(*state, [this] { ++wakes; });
        // The context names the job, the scratch folder against which relative tool targets
        // resolve, and the shared state.
        context = {"m-live", dir.path(), state};
    }

    void apply(std::string_view kind, const json::Value& data) { apply_mobile_job_event(context, kind, data); }
    MobileJob job() { return snapshot_mobile_jobs(*state).at(0); }

    test::ScratchDir dir;
    std::shared_ptr<CompanionState> state;
    PhoneJobEventContext context;
    int wakes = 0;
};

TEST_F(PhoneJobEvents, streams_the_reply_and_replaces_it_masked_with_the_whole_answer) {
    apply("delta", "Bonjour ");
    apply("delta", secret);
    // Deltas are appended raw. "text" then replaces the whole reply with its masked form. Three
    // applied events raise rev from 1 to 4 and fire three wakes.
    EXPECT_EQ(job().live_reply, "Bonjour " + secret) << "stream pieces are appended unmasked";
    apply("text", "Réponse " + secret);
    EXPECT_EQ(job().live_reply, "Réponse " + masked);
    EXPECT_EQ(job().rev, 4u);
    EXPECT_EQ(wakes, 3);
}

TEST_F(PhoneJobEvents, names_the_live_step_only_from_its_prefix) {
    // Only the text after the "▶ Exécution en direct : " prefix becomes current_step, with the
    // trailing ellipsis and newlines trimmed. A thinking delta without that prefix leaves the step
    // as it was and wakes nothing.
    apply("thinking_delta", "\n▶ Exécution en direct : Lecture du devis ……\n");
    EXPECT_EQ(job().current_step, "Lecture du devis");
    apply("thinking_delta", "Je réfléchis…");
    EXPECT_EQ(job().current_step, "Lecture du devis");
    EXPECT_EQ(wakes, 1);
}

TEST_F(PhoneJobEvents, records_tool_lines_up_to_thirty_with_their_deliverables) {
    apply("thinking_delta", "▶ Exécution en direct : écriture");
    // Thirty plain lines fill max_job_tool_lines. The 31st line evicts "outil 0", so the list
    // starts at "outil 1". The timeline keeps all 31 tool entries, and a tool line clears
    // current_step. The padded TARGET marker registers rapport.md, and the secret is masked in the
    // stored line.
    for (int i = 0; i < 30; ++i) apply("tool", fmt::format("outil {}", i));
    dir.write("rapport.md", "# Rapport");
    apply("tool", "✍️ Écriture " + secret + "\n[BACKUP:new|TARGET: rapport.md ]");

    const MobileJob after = job();
    ASSERT_EQ(after.tools.size(), max_job_tool_lines);
    EXPECT_EQ(after.tools.front(), "outil 1");
    EXPECT_EQ(after.tools.back(), "✍️ Écriture " + masked + "\n[BACKUP:new|TARGET: rapport.md ]");
    EXPECT_EQ(after.timeline.size(), 31u);
    EXPECT_EQ(after.timeline.back(), (Message{"tool", after.tools.back()}));
    EXPECT_EQ(after.current_step, "");
    ASSERT_EQ(after.deliverables.size(), 1u);
    EXPECT_EQ(after.deliverables[0].rel_path, "rapport.md");
    EXPECT_TRUE(state->deliverable_index.lock()->contains(after.deliverables[0].id));
}

TEST_F(PhoneJobEvents, keeps_twenty_deliverables_but_refreshes_a_known_one) {
    // Of the 21 targets only the first 20 are kept. f0 is rewritten to 9 bytes ("plus long") and
    // reported again, so it keeps slot 0 with its refreshed size while f19 stays last.
    for (int i = 0; i < 21; ++i) {
        dir.write(fmt::format("f{}.md", i), "x");
        apply("tool", fmt::format("[BACKUP:new|TARGET:f{}.md]", i));
    }
    ASSERT_EQ(job().deliverables.size(), max_job_deliverables);
    dir.write("f0.md", "plus long");
    apply("tool", "[BACKUP:edit|TARGET:f0.md]");
    EXPECT_EQ(job().deliverables[0].size_bytes, 9u);
    EXPECT_EQ(job().deliverables.back().name, "f19.md");
}

TEST_F(PhoneJobEvents, applies_plan_route_usage_and_history_when_their_data_reads) {
    apply("plan", json::Value::array({{{"title", "Analyse"}, {"status", "done"}}}));
    // A plan whose step lacks a status is ignored as a whole, so the earlier plan stays.
    apply("plan", json::Value::array({{{"title", "sans statut"}}}));
    EXPECT_EQ(job().plan, (std::vector<PlanStep>{{"Analyse", "done"}}));

    apply("route", json::Value{{"primary_model", "a/b"}, {"escalations", json::Value::array()}});
    // A route whose primary_model is not a string leaves the earlier trace in place.
    apply("route", json::Value{{"primary_model", 3}});
    ASSERT_TRUE(job().route_trace);
    EXPECT_EQ(job().route_trace->primary_model, "a/b");

    const std::uint64_t tokens = job().tokens;
    const double cost = job().cost_usd;
    // Usage may arrive as JSON text. The event with negative tokens adds nothing, and an event
    // with zero tokens still adds its cost. Non-JSON text is ignored. The sums come to +100 tokens
    // and 0.5 + 0.01 = 0.51 in cost.
    apply("usage", R"({"cost":0.5,"tokens":100})");
    apply("usage", json::Value{{"tokens", -5}, {"cost", 0}});
    apply("usage", json::Value{{"tokens", 0}, {"cost", 0.01}});
    apply("usage", "pas du JSON");
    EXPECT_EQ(job().tokens, tokens + 100);
    EXPECT_DOUBLE_EQ(job().cost_usd, cost + 0.51);

    apply("history", json::Value::array({{{"role", "assistant"}, {"content", "ok"}}}));
    // History must be an array, so a plain string keeps the earlier history.
    apply("history", "not an array");
    ASSERT_EQ(job().history.size(), 1u);
    EXPECT_EQ(job().history[0]["content"], "ok");
}

TEST_F(PhoneJobEvents, ignores_other_kinds_other_types_and_jobs_no_longer_listed) {
    const MobileJob before = job();
    // The kinds "stats" and "error", and "delta" or "tool" with non-string data, all leave the job
    // untouched and wake nothing.
    apply("stats", "1.2s");
    apply("error", "boom");
    apply("delta", 12);
    apply("tool", json::Value::array());
    EXPECT_EQ(job(), before);
    EXPECT_EQ(wakes, 0);

    // A context for an id absent from the list has its events dropped, and the shared revision
    // stays at 1.
    PhoneJobEventContext gone{"m-gone", dir.path(), state};
    apply_mobile_job_event(gone, "text", "réponse");
    apply_mobile_job_event(gone, "usage", R"({"cost":1,"tokens":1})");
    EXPECT_EQ(job(), before);
    EXPECT_EQ(state->revision.load(), 1u);
}

}  // namespace
}  // namespace brisken
