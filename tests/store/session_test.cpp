/*
 * Checks the session readers and writers against each other. read_session and its synced variants
 * accept a session list as JSON objects or as positional arrays, with required members, typed
 * optional members, and errors that name the field and its position. The writers emit the ten
 * members in declaration order, as ordered text or as a key-sorted in-memory value. Every form
 * reads back to an equal Session.
 */
#include "store/session.h"

#include <gtest/gtest.h>

#include <regex>

namespace brisken {
namespace {

// One table for the session readers: the input list and either the expected
// error (a fragment of it) or a check of the session read.
TEST(SessionReaders, ReadEveryFormAndRefuseBadRecordsByName) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: must read
    };
    // The object members title, project, messages and archived are required, and names match
    // exactly. Unknown members are ignored even when repeated, but a known member given twice is
    // refused. The array form takes six to ten elements. tokens must be a non-negative whole
    // number, mobile_id may not be null, and a plan step needs its status.
    const Case cases[] = {
        {"minimal object", R"([{"title":"T","project":"/p","messages":[],"archived":false}])", ""},
        {"missing archived", R"([{"title":"T","project":"/p","messages":[]}])", "missing field `archived`"},
        {"capital T is an unknown member", R"([{"Title":"T","project":"/p","messages":[],"archived":false}])",
         "missing field `title`"},
        {"duplicate title", R"([{"title":"T","title":"U","project":"/p","messages":[],"archived":false}])",
         "duplicate field `title`"},
        {"unknown member twice", R"([{"x":1,"x":2,"title":"T","project":"/p","messages":[],"archived":false}])", ""},
        {"array of six", R"([["T","/p",[],[],[],false]])", ""},
        {"array of five", R"([["T","/p",[],[],[]]])", "invalid length 5"},
        {"array of eleven", R"([["T","/p",[],[],[],false,0,0,"","",1]])", "invalid length 11"},
        {"tokens 12.0", R"([{"title":"T","project":"/p","messages":[],"archived":false,"tokens":12.0}])",
         "invalid type"},
        {"tokens -1", R"([{"title":"T","project":"/p","messages":[],"archived":false,"tokens":-1}])",
         "invalid type"},
        {"tokens as text", R"([{"title":"T","project":"/p","messages":[],"archived":false,"tokens":"12"}])",
         "invalid type"},
        {"mobile_id null", R"([{"title":"T","project":"/p","messages":[],"archived":false,"mobile_id":null}])",
         "invalid type: null"},
        {"plan step without status", R"([{"title":"T","project":"/p","messages":[],"archived":false,
          "plan":[{"title":"a"}]}])", "missing field `status`"},
        {"message of one string", R"([{"title":"T","project":"/p","messages":[["user"]],"archived":false}])",
         "invalid length 1"},
        {"not a list", R"({"title":"T","project":"/p","messages":[],"archived":false})", "expected a sequence"},
    };
    for (const Case& c : cases) {
        // Each passing case must give exactly one session with title and project set.
        auto sessions = read_session(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(sessions) << c.name << ": " << sessions.error();
            ASSERT_EQ(sessions->size(), 1u) << c.name;
            EXPECT_EQ(sessions->front().title, "T") << c.name;
            EXPECT_EQ(sessions->front().project, "/p") << c.name;
        } else {
            ASSERT_FALSE(sessions) << c.name;
            EXPECT_NE(sessions.error().find(c.error), std::string::npos) << c.name << ": " << sessions.error();
        }
    }
}

TEST(SessionReaders, AbsentOptionalMembersTakeTheirDefaults) {
    // cost_usd given as the integer 3 reads as 3.0. The members left out take empty or zero
    // values.
    auto s = read_session(R"([{"title":"T","project":"/p","messages":[["user","hi"]],"archived":true,
                             "cost_usd":3}])");
    ASSERT_TRUE(s) << s.error();
    const Session& session = s->front();
    EXPECT_TRUE(session.history.empty());
    EXPECT_TRUE(session.plan.empty());
    EXPECT_EQ(session.tokens, 0u);
    EXPECT_EQ(session.cost_usd, 3.0);
    EXPECT_EQ(session.mobile_id, "");
    EXPECT_EQ(session.uid, "");
    EXPECT_EQ(session.messages, (std::vector<Message>{{"user", "hi"}}));
    // An empty list reads as zero sessions, not an error.
    EXPECT_TRUE(read_session("[]").value().empty());
}

TEST(SessionReaders, ErrorsSayWhereTheProblemIs) {
    // The reported position lies in the third line, where title is repeated, rather than at the
    // start of the object.
    auto s = read_session("[\n  {\"title\": \"T\",\n   \"title\": \"U\"}\n]");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "duplicate field `title` at line 3 column 13");
}

TEST(SessionReaders, SyncedBytesRefuseInvalidUtf8) {
    // The first text is not valid UTF-8 and is refused; the second is valid and comes back with
    // the same bytes.
    EXPECT_FALSE(read_message_synced("[[\"user\",\"\xC3\"]]"));
    EXPECT_EQ(read_message_synced("[[\"user\",\"\xC3\xA9\"]]").value().front().text, "\xC3\xA9");
}

// Fills every member, with quotes, a line feed and non-ASCII text to escape, and a history object
// whose keys are not in sorted order.
Session sample_session() {
    Session s;
    s.title = "Étude \"marché\"";
    s.project = "/home/a/projet";
    s.history = {json::Ordered::parse(R"({"role":"user","content":"x","z":1,"a":2})")};
    s.messages = {{"user", "Bonjour\nligne 2"}, {"assistant_streaming", "…"}};
    s.plan = {{"Lire", "done"}, {"Écrire", "in_progress"}};
    s.archived = true;
    s.tokens = 1234;
    s.cost_usd = 0.1;
    s.mobile_id = "";
    s.uid = "s-0123456789";
    return s;
}

TEST(SessionWriters, EveryFormReadsBackUnchanged) {
    const Session s = sample_session();
    // Indented and compact text.
    const std::string list_text = "[" + json::dump_pretty(session_ordered(s)) + "]";
    EXPECT_EQ(read_session(list_text).value().front(), s);
    EXPECT_EQ(read_session_synced("[" + json::dump_compact(session_ordered(s)) + "]").value().front(), s);
    // In memory: keys come out sorted, and the reader does not care.
    const json::Value value = session_value(s);
    // The sorted value starts with "archived", the alphabetically first member name.
    EXPECT_EQ(json::dump_compact(value).substr(0, 12), "{\"archived\":");
    Session from_value = session_from_value(value).value();
    EXPECT_EQ(json::Value(from_value.history.front()), json::Value(s.history.front()));
    from_value.history = s.history;  // a value's members are sorted; the content is what must survive
    EXPECT_EQ(from_value, s);
    // History objects keep their own member order in the file.
    EXPECT_NE(list_text.find("\"content\": \"x\",\n"), std::string::npos);
}

TEST(SessionWriters, WriteAllTenMembersInDeclarationOrder) {
    Session s = new_session("/p");
    const std::string text = json::dump_compact(session_ordered(s));
    // new_session gives a default title, empty lists, zero counts and an empty mobile_id. The zero
    // cost is written as 0.0, and uid comes last.
    EXPECT_EQ(text.substr(0, text.find("\"uid\"")),
              R"({"title":"Nouvelle session","project":"/p","history":[],"messages":[],"plan":[],)"
              R"("archived":false,"tokens":0,"cost_usd":0.0,"mobile_id":"",)");
    // uid is "s-" followed by ten lowercase hex digits, and two calls give different values.
    EXPECT_TRUE(std::regex_match(s.uid, std::regex("s-[0-9a-f]{10}")));
    EXPECT_NE(new_session("/p").uid, s.uid);
}

TEST(SessionWriters, AnInfiniteCostIsWrittenAsZeroSoTheFileStaysReadable) {
    Session s = new_session("/p");
    s.cost_usd = std::numeric_limits<double>::infinity();
    // JSON has no infinity, so 0 is written in its place and the list reads back rather than
    // failing as a whole.
    auto back = read_session("[" + json::dump_compact(session_ordered(s)) + "]");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->front().cost_usd, 0.0);
}

TEST(SessionWriters, MemberWritersInBothLayouts) {
    const std::vector<Message> turns = {{"user", "a"}};
    // The compact writer names the member itself and gives each turn a role and a text; the pretty
    // one indents by two spaces per level.
    EXPECT_EQ(write_turns("timeline", turns), R"("timeline":[{"role":"user","text":"a"}])");
    EXPECT_EQ(serialize_message_pretty("messages", turns),
              "  \"messages\": [\n    {\n      \"role\": \"user\",\n      \"text\": \"a\"\n    }\n  ]");
    EXPECT_EQ(write_plan({}), R"("plan":[])");
    EXPECT_EQ(serialize_plan_step_pretty({}), "  \"plan\": []");
    // plan_steps_json builds a value, so its keys come out sorted, with status before title.
    EXPECT_EQ(json::dump_compact(plan_steps_json({{"t", "done"}})), R"([{"status":"done","title":"t"}])");
    EXPECT_EQ(write_history({}, true), R"("history":[])");
    // With true, the history member has no leading comma; with false, one comes first. Each entry
    // is a three-number array.
    EXPECT_EQ(write_history({{1700000000, 80, 255}, {1, 0, 7}}, false),
              R"(,"history":[[1700000000,80,255],[1,0,7]])");
}

TEST(SessionFields, MatchByExactName) {
    // Indexes follow the ten members' declaration order, with title at 0 and uid at 9. The match
    // is case-sensitive, and an unknown name gives -1.
    EXPECT_EQ(match_session_field("title"), 0);
    EXPECT_EQ(match_session_field("uid"), 9);
    EXPECT_EQ(match_session_field("Title"), -1);
}

}  // namespace
}  // namespace brisken
