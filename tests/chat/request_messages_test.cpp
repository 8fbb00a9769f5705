#include "chat/request_messages.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace brisken {
namespace {

json::Value message(std::string role, json::Value content) {
    return json::Value{{"role", std::move(role)}, {"content", std::move(content)}};
}

json::Value with_images(std::string text, int images) {
    json::Value content = json::Value::array({text_part(std::move(text))});
    for (int i = 0; i < images; ++i) content.push_back(image_part(fmt::format("data:image/png;base64,AAAA{}", i)));
    return message("user", std::move(content));
}

json::Value assistant_calling(std::string arguments) {
    json::Value call = {
        {"id", "c"}, {"type", "function"}, {"function", {{"name", "write_file"}, {"arguments", arguments}}}};
    return json::Value{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::Value::array({call})}};
}

std::string chars(std::size_t n, std::string_view one = "é") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += one;
    return out;
}

TEST(SessionMessagesToChat, keeps_only_user_and_assistant_messages) {
    const std::vector<Message> messages = {
        {"user", "q"}, {"tool", "t"}, {"assistant", "r"}, {"error", "e"}, {"assistant_streaming", "s"}};
    EXPECT_EQ(session_messages_to_chat(messages),
              (std::vector<json::Value>{message("user", "q"), message("assistant", "r")}));
}

TEST(BuildRequestMessages, uses_history_when_present_and_masks_every_string) {
    Session session = new_session("/p");
    session.messages = {{"user", "ancien"}, {"assistant", "réponse"}};
    EXPECT_EQ(build_request_messages(session, "nouveau", {}),
              (std::vector<json::Value>{message("user", "ancien"), message("assistant", "réponse"),
                                        message("user", "nouveau")}));

    session.history = {
        json::Ordered{{"role", "user"}, {"content", "clé sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"}}};
    const auto messages = build_request_messages(session, "voici", {"data:image/png;base64,AAAA"});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["content"], "clé [SECRET MASQUÉ]");
    EXPECT_EQ(messages[1],
              message("user", json::Value::array({text_part("voici"), image_part("data:image/png;base64,AAAA")})));
}

TEST(CompactMessageHistory, shortens_old_tool_results_and_leaves_the_last_thirteen_whole) {
    const std::string long_result = chars(1300, "a");
    const std::string multibyte_result = chars(700);  // 1400 bytes, 700 characters
    std::vector<json::Value> messages = {message("tool", long_result), message("tool", multibyte_result),
                                         message("tool", chars(1200, "a")), message("user", long_result)};
    for (int i = 0; i < 13; ++i) messages.push_back(message("tool", long_result));
    compact_message_history(messages);

    const std::string note = "\n… [sortie tronquée pour alléger le contexte : 17 messages rejoués]";
    EXPECT_EQ(messages[0]["content"], chars(600, "a") + note);
    EXPECT_EQ(messages[1]["content"], chars(600) + note);
    EXPECT_EQ(messages[2]["content"], chars(1200, "a"));
    EXPECT_EQ(messages[3]["content"], long_result);
    for (std::size_t i = 4; i < messages.size(); ++i) EXPECT_EQ(messages[i]["content"], long_result);
}

TEST(CompactMessageHistory, shortens_long_strings_inside_old_tool_call_arguments) {
    const json::Value arguments = {{"path", "a.txt"}, {"content", chars(1500)}};
    std::vector<json::Value> messages = {assistant_calling(json::dump_compact(arguments)),
                                         assistant_calling(std::string(1300, '{'))};
    for (int i = 0; i < 13; ++i) messages.push_back(assistant_calling(json::dump_compact(arguments)));
    compact_message_history(messages);

    const json::Value shortened = {
        {"path", "a.txt"},
        {"content", chars(600) + "\n… [1500 caractères, tronqués dans l'historique pour alléger le contexte]"}};
    EXPECT_EQ(messages[0]["tool_calls"][0]["function"]["arguments"], json::dump_compact(shortened));
    EXPECT_EQ(messages[1]["tool_calls"][0]["function"]["arguments"], std::string(1300, '{'));
    EXPECT_EQ(messages[2]["tool_calls"][0]["function"]["arguments"], json::dump_compact(arguments));
}

TEST(CompactMessageHistory, only_the_two_newest_image_messages_keep_their_images) {
    std::vector<json::Value> messages = {with_images("un", 2), message("assistant", "ok"), with_images("deux", 1),
                                         with_images("trois", 1), with_images("quatre", 3)};
    compact_message_history(messages);
    const auto note = [](int n) {
        return text_part(
            fmt::format("[{} photo(s) jointe(s) à ce message, retirée(s) de l'historique pour alléger "
                        "les demandes suivantes.]",
                        n));
    };
    EXPECT_EQ(messages[0]["content"], json::Value::array({text_part("un"), note(2)}));
    EXPECT_EQ(messages[2]["content"], json::Value::array({text_part("deux"), note(1)}));
    EXPECT_EQ(messages[3], with_images("trois", 1));
    EXPECT_EQ(messages[4], with_images("quatre", 3));
}

TEST(TruncateLongJsonStrings, cuts_strings_over_1200_characters_at_any_depth) {
    json::Value value = {{"a", json::Value::array({chars(1201), 5, chars(1200)})}, {"b", {{"c", chars(2000, "x")}}}};
    EXPECT_TRUE(truncate_long_json_strings(value));
    EXPECT_EQ(value["a"][0], chars(600) + "\n… [1201 caractères, tronqués dans l'historique pour alléger le contexte]");
    EXPECT_EQ(value["a"][1], 5);
    EXPECT_EQ(value["a"][2], chars(1200));
    EXPECT_EQ(value["b"]["c"],
              chars(600, "x") + "\n… [2000 caractères, tronqués dans l'historique pour alléger le contexte]");

    json::Value small = {{"k", chars(1200)}};
    EXPECT_FALSE(truncate_long_json_strings(small));
}

TEST(ScreenshotFollowupMessage, hands_the_captures_back_in_order) {
    EXPECT_EQ(screenshot_followup_message({"data:image/png;base64,A", "data:image/png;base64,B"}),
              message("user", json::Value::array(
                                  {text_part("Voici les captures demandées avec screenshot_page (vue ordinateur puis "
                                             "vue mobile). Examine-les attentivement et corrige les défauts visibles "
                                             "avant de livrer."),
                                   image_part("data:image/png;base64,A"), image_part("data:image/png;base64,B")})));
}

}  // namespace
}  // namespace brisken
