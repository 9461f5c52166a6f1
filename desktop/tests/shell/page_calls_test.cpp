/*
 * Tests how a page's message becomes a command call and how event subscriptions are kept.
 * read_page_call takes the page's address, the message text and the expected key, and gives a
 * PageCall or a CallRefusal; it leaves the body as unparsed text, which read_call_body turns into
 * JSON. PageListeners answers the listen and unlisten commands and tells through wanted whether an
 * event still has a subscription. The two describe overloads flatten a result to one line, so the
 * table tests compare success and failure alike with a single string.
 */
#include "kavrix_desktop/shell/page_calls.hpp"

#include <gtest/gtest.h>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;

// The messages below spell this key out again, so a change here has to be made in them too.
constexpr std::string_view kKey = "0123456789abcdef";

// One line per outcome: "call <command> <args>" or "refused <reason>: <text>".
std::string describe(const std::expected<PageCall, CallRefusal>& r) {
  // The space after the command is written even when the body is empty: a missing body ends the
  // line in one space, a body of one space in two.
  if (r) return "call " + r->command + " " + r->body;
  // Indexed by the numeric value of the reason, so the names must stand in the order of the
  // enumerators; value 1 prints as bad-message.
  static const char* names[] = {"foreign-origin", "bad-message", "bad-key"};
  return std::string("refused ") + names[static_cast<int>(r.error().reason)] + ": " + r.error().text;
}

TEST(PageCall, CheckedBeforeTheDispatchSeesIt) {
  struct Case {
    std::string_view uri;
    std::string_view message;
    std::string expected;
  };
  const std::string_view app = "kavrix://localhost/index.html";
  const Case cases[] = {
      {app, R"({"key":"0123456789abcdef","command":"mt5_get_status","body":"{}"})", "call mt5_get_status {}"},
      {app, R"({"key":"0123456789abcdef","command":"bot_stop","body":"{\"botId\":\"b\"}"})",
       R"(call bot_stop {"botId":"b"})"},
      {"kavrix://localhost", R"({"key":"0123456789abcdef","command":"x","body":" "})", "call x  "},
      {"kavrix://localhost/?a=1#f", R"({"key":"0123456789abcdef","command":"x"})", "call x "},
      {app, R"({"key":"0123456789abcdef","command":"plugin:event|listen","body":"{\"event\":\"e\"}"})",
       R"(call plugin:event|listen {"event":"e"})"},
      // Where the page comes from.
      {"https://evil.example/", R"({"key":"0123456789abcdef","command":"x"})",
       "refused foreign-origin: call from https://evil.example/, not from kavrix://localhost"},
      {"kavrix://localhost.evil/", R"({"key":"0123456789abcdef","command":"x"})",
       "refused foreign-origin: call from kavrix://localhost.evil/, not from kavrix://localhost"},
      {"kavrix://localhost:8/", R"({"key":"0123456789abcdef","command":"x"})",
       "refused foreign-origin: call from kavrix://localhost:8/, not from kavrix://localhost"},
      {"data:text/html,<p>", R"({"key":"0123456789abcdef","command":"x"})",
       "refused foreign-origin: call from data:text/html,<p>, not from kavrix://localhost"},
      {"", R"({"key":"0123456789abcdef","command":"x"})", "refused foreign-origin: call from , not from kavrix://localhost"},
      // The key.
      {app, R"({"command":"x"})", "refused bad-key: invocation key missing or wrong"},
      {app, R"({"key":"0123456789abcdeF","command":"x"})", "refused bad-key: invocation key missing or wrong"},
      {app, R"({"key":"0123456789abcde","command":"x"})", "refused bad-key: invocation key missing or wrong"},
      {app, R"({"key":0,"command":"x"})", "refused bad-key: invocation key missing or wrong"},
      // The message's form.
      {app, "not json", "refused bad-message: message is not a JSON object"},
      {app, R"(["0123456789abcdef","x"])", "refused bad-message: message is not a JSON object"},
      {app, R"({"key":"0123456789abcdef"})", "refused bad-message: message lacks a command name or body text"},
      {app, R"({"key":"0123456789abcdef","command":"x","body":{}})",
       "refused bad-message: message lacks a command name or body text"},
      {app, R"({"key":"0123456789abcdef","command":"x","body":"{"})", "call x {"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(read_page_call(c.uri, c.message, kKey)), c.expected) << c.uri << " " << c.message;
  }
}

// The four marks are hyphen, slash, colon and underscore. The empty name, white space, quotes and
// a letter outside ASCII are refused.
TEST(EventName, LettersDigitsAndFourMarks) {
  for (auto ok : {"tray-open-setup", "cache-refresh-done", "a/b:c_d", "X9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  for (auto bad : {"", "a b", "a\nb", "a'b", "a\"b", "é"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

// Runs a command from its argument text, as the listener tests need it. The parsed value is
// dereferenced, so args must be text that read_call_body accepts.
InvokeResult shell(PageListeners& listeners, std::string command, std::string_view args) {
  auto parsed = read_call_body(args);
  EXPECT_TRUE(parsed) << args;
  return listeners.shell_command(command, *parsed);
}

TEST(CallBody, EmptyMeansNoArgumentsAndBadJsonIsAnError) {
  EXPECT_TRUE(read_call_body("")->is_object());
  EXPECT_TRUE(read_call_body(" \r\n")->is_object());
  EXPECT_EQ(read_call_body("{").error(), "invalid JSON body: EOF while parsing an object at line 1 column 1");
}

// A success prints its JSON value, so subscription id 1 reads "ok 1" and an empty answer "ok
// null".
std::string describe(const InvokeResult& r) {
  return r ? "ok " + r->dump() : "error " + r.error();
}

TEST(PageListeners, OnlyListenAndUnlistenOfTheShellsCommands) {
  // One object serves the whole table, so the order of the cases matters: ids count up from 1, and
  // the second listen for the same event gets 2 instead of sharing the first id. Unlisten with the
  // unknown id 99 still succeeds.
  PageListeners listeners;
  struct Case {
    std::string command;
    std::string_view args;
    std::string expected;
  };
  const Case cases[] = {
      {"plugin:event|listen", R"({"event":"tray-open-setup"})", "ok 1"},
      {"plugin:event|listen", R"({"event":"tray-open-setup","handler":3})", "ok 2"},
      {"plugin:event|listen", R"({})", "error command plugin:event|listen missing required key event"},
      {"plugin:event|listen", R"({"event":"a b"})", "error invalid event name a b"},
      {"plugin:event|unlisten", R"({"event":"tray-open-setup"})",
       "error command plugin:event|unlisten missing required key eventId"},
      {"plugin:event|unlisten", R"({"event":"tray-open-setup","eventId":99})", "ok null"},
      {"plugin:event|emit", R"({"event":"x"})", "error plugin:event|emit not allowed"},
      {"plugin:window|close", R"({})", "error plugin:window|close not allowed"},
      {"plugin:updater|check", R"({})", "error plugin:updater|check not allowed"},
      {"plugin:tray|new", R"({})", "error plugin:tray|new not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(shell(listeners, c.command, c.args)), c.expected) << c.command << " " << c.args;
}

TEST(PageListeners, AnEventIsWantedWhileOneSubscriptionLasts) {
  PageListeners listeners;
  EXPECT_FALSE(listeners.wanted("tray-open-setup"));
  auto first = shell(listeners, "plugin:event|listen", R"({"event":"tray-open-setup"})");
  auto second = shell(listeners, "plugin:event|listen", R"({"event":"tray-open-setup"})");
  // Both results are dereferenced below for their ids, so the test has to stop here if either
  // failed.
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(listeners.wanted("tray-open-setup"));
  EXPECT_FALSE(listeners.wanted("tray-start-learning"));
  // An id given for another event leaves the subscription alone.
  ASSERT_TRUE(shell(listeners, "plugin:event|unlisten", R"({"event":"other","eventId":)" + first->dump() + "}"));
  // The dumped id is a bare number, which completes the JSON text. The second subscription
  // remains, so the event is still wanted afterwards.
  ASSERT_TRUE(shell(listeners, "plugin:event|unlisten", R"({"event":"tray-open-setup","eventId":)" + first->dump() + "}"));
  EXPECT_TRUE(listeners.wanted("tray-open-setup"));
  ASSERT_TRUE(shell(listeners, "plugin:event|unlisten", R"({"event":"tray-open-setup","eventId":)" + second->dump() + "}"));
  EXPECT_FALSE(listeners.wanted("tray-open-setup"));
}

}  // namespace
}  // namespace kavrix::desktop
