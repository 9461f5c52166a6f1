/*
 * Checks the text protocol in both directions, with no sockets. Incoming lines go through
 * classify_line, which builds a JSON tree, and through read_line_form, which does not. The
 * describe overloads flatten either result to one string, so a failed comparison prints readable
 * text, and one table of lines serves both readers. Outgoing requests and proxy replies are
 * compared byte for byte, since member order and number spelling are part of what is checked. The
 * remaining tests cover the text helpers for logs: hiding tokens, cutting long text on a character
 * boundary and writing durations.
 */
#include "qz_bridge/protocol.hpp"

#include "line_text.hpp"

#include <gtest/gtest.h>

namespace bridge = qz::bridge;
namespace json = qz::core::json;

namespace {

// Flattens a classified line to one string that keeps the kind, the error text and the decoded
// members, so a table row can check them all with one comparison. The visitor has no catch-all
// overload: a new alternative in ClassifiedLine stops this from compiling until it is given a
// text.
std::string describe(const bridge::ClassifiedLine& c) {
  struct Visitor {
    std::string operator()(const bridge::IgnoredLine&) const { return "ignore"; }
    std::string operator()(const bridge::NotUtf8Line& l) const {
      return "not utf-8: " + l.error + " len " + std::to_string(l.len);
    }
    std::string operator()(const bridge::HeartbeatLine&) const { return "heartbeat"; }
    std::string operator()(const bridge::UnparsableLine& l) const { return "unparsable: " + l.error; }
    // IncomingMessage is a variant nested inside ClassifiedLine, so the visitor receives it as one
    // alternative and unpacks it here.
    std::string operator()(const bridge::IncomingMessage& m) const {
      if (auto* r = std::get_if<bridge::RegisterMessage>(&m)) {
        return "register " + std::to_string(r->login) + " " + r->server + " " + json::number_text(r->balance) + " " +
               (r->symbol ? *r->symbol : "<none>");
      }
      if (auto* p = std::get_if<bridge::ProxyRequest>(&m)) {
        return "proxy " + p->id + " " + p->action + " " + json::to_string(p->params);
      }
      // Reached once the other two kinds are ruled out. If IncomingMessage gained a fourth kind,
      // this std::get would still compile but throw std::bad_variant_access when given one.
      const auto& r = std::get<bridge::Response>(m);
      return "response " + r.id + " " + (r.success ? "true" : "false") + " data " +
             (r.data ? json::to_string(*r.data) : "<none>") + " error " + (r.error ? *r.error : "<none>");
    }
  };
  return std::visit(Visitor{}, c);
}

// The result for text that is well-formed JSON but fits no message form. Broken JSON gives a
// different error, with a line and column.
const std::string kNoVariant = "unparsable: data did not match any variant of untagged enum IncomingMessage";

struct Row {
  std::string line;
  std::string expected;
};

// The rows pin which form wins. A line with the members of both a registration and a proxy request
// registers, and one with id, action and success is a proxy request, not a reply. The text of
// "type" does not decide: "x" with a registration's members registers. A repeated login or id fits
// no form, but among params the last value wins, so count 5 then 6 gives 6.
std::vector<Row> classifier_rows() {
  // Error positions can be checked by counting. The object {"id":"req_1","success":true} has 29
  // characters, so a brace right after it is at column 30, and an x after one space at column 31.
  // Byte offsets in UTF-8 errors start at 0 instead, and FF{} followed by CR LF counts 3 bytes,
  // the line end being dropped first.
  return {
      // heartbeats are found by text, before any parsing
      {"{\"type\":\"heartbeat\"}\n", "heartbeat"},
      {"{\"type\":\"heartbeat\"}\r\n", "heartbeat"},
      {"{\"type\":\"heartbeat\"}", "heartbeat"},
      {"{\"type\": \"heartbeat\"}", kNoVariant},
      {R"({"id":"req_1","success":true,"data":{"type":"heartbeat"}})", "heartbeat"},
      // nothing there
      {"", "ignore"},
      {"\r\n\r\n", "ignore"},
      {"\n\r\r\n", "ignore"},
      {"   \t ", "ignore"},
      {"\xE3\x80\x80\xC2\xA0\r\n", "ignore"},  // U+3000 and U+00A0 are white space too
      // registration
      {R"({"type":"register","login":12345,"server":"Demo","balance":1000.5})", "register 12345 Demo 1000.5 <none>"},
      {R"({"type":"register","login":12345,"server":"Demo","balance":1000,"symbol":null})",
       "register 12345 Demo 1000.0 <none>"},
      {R"({"type":"x","login":18446744073709551615,"server":"S","balance":-2.5,"symbol":"EURUSD"})",
       "register 18446744073709551615 S -2.5 EURUSD"},
      {R"({"type":"register","login":-5,"server":"Demo","balance":1})", kNoVariant},
      {R"({"type":"register","login":1.0,"server":"Demo","balance":1})", kNoVariant},
      {R"({"type":"register","login":"12345","server":"Demo","balance":1})", kNoVariant},
      {R"({"type":"register","login":1,"server":"Demo","balance":"1"})", kNoVariant},
      {R"({"type":"register","login":1,"server":"Demo","balance":1,"symbol":5})", kNoVariant},
      {R"({"type":"register","login":1,"login":2,"server":"Demo","balance":1})", kNoVariant},
      {R"({"type":"register","login":1,"server":"Demo","balance":1,"id":"p1","action":"ping"})",
       "register 1 Demo 1.0 <none>"},
      // proxy requests: everything else goes to params, keys ascending
      {R"({"type":"proxy_request","id":"p1","action":"ping","token":"t","success":true})",
       R"(proxy p1 ping {"success":true,"token":"t"})"},
      {R"({"type":"q","id":"p2","action":"get_candles","symbol":"EURUSD","count":5,"count":6})",
       R"(proxy p2 get_candles {"count":6,"symbol":"EURUSD"})"},
      {R"({"type":"q","id":7,"action":"ping"})", kNoVariant},
      // replies
      {R"({"id":"req_1","success":true})", "response req_1 true data <none> error <none>"},
      {R"({"success":false,"error":"boom","id":"req_2","data":null,"extra":1})",
       "response req_2 false data <none> error boom"},
      {R"({"id":"req_3","success":true,"data":[1,2],"error":null})", "response req_3 true data [1,2] error <none>"},
      {R"({"id":"req_1","success":"true"})", kNoVariant},
      {R"({"id":"req_1","success":true,"error":5})", kNoVariant},
      {R"({"id":"req_1","id":"req_2","success":true})", kNoVariant},
      // white space around the text is dropped, inside the JSON it is fine
      {"\xC2\xA0 { \"id\" : \"r\" , \"success\" : true }\xE2\x80\x83\r\n", "response r true data <none> error <none>"},
      // not an object, or not JSON
      {"[1,2]", kNoVariant},
      {"42", kNoVariant},
      {R"({"id":"req_1","success":true} x)", "unparsable: trailing characters at line 1 column 31"},
      {R"({"id":"req_1","success":true}{})", "unparsable: trailing characters at line 1 column 30"},
      {R"({"id":)", "unparsable: EOF while parsing a value at line 1 column 6"},
      {std::string(200, '[') + std::string(200, ']'), "unparsable: recursion limit exceeded at line 1 column 129"},
      // not UTF-8: the count is of the bytes left after the line end
      {"\xFF{}\r\n", "not utf-8: invalid utf-8 sequence of 1 bytes from index 0 len 3"},
      {"ab\xE2\x82", "not utf-8: incomplete utf-8 byte sequence from index 2 len 4"},
      {"{\"id\":\"\xED\xA0\x80\"}\n", "not utf-8: invalid utf-8 sequence of 1 bytes from index 7 len 12"},
  };
}

// A line read for its form alone, described as describe() would describe it,
// with a proxy request's token where describe() has its parameters.
std::string describe(const bridge::LineForm& f) {
  // The branches are chosen at compile time, because each form has different members and a single
  // body for all of them would not compile.
  return std::visit(
      [](const auto& form) -> std::string {
        using T = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<T, bridge::ProxyForm>) {
          return "proxy " + form.id + " " + form.action + " token " + form.token;
        } else if constexpr (std::is_same_v<T, bridge::ReplyForm>) {
          return "response " + form.id + " " + (form.success ? "true" : "false") + " error " +
                 (form.error ? *form.error : "<none>");
        } else if constexpr (std::is_same_v<T, bridge::RegisterMessage>) {
          // Wrapped twice, as a registration sits inside IncomingMessage, which in turn sits
          // inside ClassifiedLine. Both readers then share one text for registrations.
          return describe(bridge::ClassifiedLine(bridge::IncomingMessage(form)));
        } else {
          // The remaining forms are alternatives of ClassifiedLine as well as of LineForm. Naming
          // the target type is needed: a bare describe(form) could convert to either and would be
          // ambiguous.
          return describe(bridge::ClassifiedLine(form));
        }
      },
      f);
}

// The same line read whole, reduced to what its form says.
std::string describe_form_of(const bridge::ClassifiedLine& c) {
  // A registration passes through both checks below and reaches the last return unchanged, since
  // its form is the same RegisterMessage.
  if (auto* m = std::get_if<bridge::IncomingMessage>(&c)) {
    if (auto* p = std::get_if<bridge::ProxyRequest>(m)) {
      const auto* token = p->params.find("token");
      // An absent token and one that is not text both become the empty string, matching what the
      // form reader reports. The null check has to come first, because find gives a null pointer
      // when the key is absent.
      return describe(bridge::ProxyForm{p->id, p->action, token && token->is_string() ? token->as_string() : ""});
    }
    // Drops the reply's data, which ReplyForm does not carry, so that the two readings can be
    // compared.
    if (auto* r = std::get_if<bridge::Response>(m)) return describe(bridge::ReplyForm{r->id, r->success, r->error});
  }
  return describe(c);
}

}  // namespace

TEST(LineClassifier, Table) {
  for (const auto& row : classifier_rows()) {
    EXPECT_EQ(describe(bridge::classify_line(row.line)), row.expected) << "line: " << row.line;
  }
}

// Reading a line for its form, without its tree, tells what reading it whole does.
TEST(LineForm, AgreesWithTheWholeReading) {
  auto rows = classifier_rows();
  // Lines on which a reader that skips values could drift from one that builds them: repeated
  // members, escapes in text, id and success nested inside data, 300 levels of nesting, and a
  // number with leading zeros. Error texts are compared too, so both readers must also stop at the
  // same place.
  const std::string more[] = {
      R"({"type":"p","id":"p1","action":"a","token":"first","token":"second"})",
      R"({"type":"p","id":"p1","action":"a","token":"first","token":5})",
      R"({"type":"p","id":"p1","action":"a","token":"t\u0041"})",
      R"({"type":"register","login":1,"server":"S\"x","balance":1e3,"symbol":"\u00e9"})",
      R"({"id":"r","success":false,"error":"bad \"thing\"","data":[[[{"type":"x"}]]]})",
      R"({"id":"r","success":true,"data":{"id":5,"success":"no"}})",
      R"({"id":"r","success":true,"success":true})",
      R"({"id":"r","success":true,"data":1,"data":2})",
      R"({"type":"t","id":"i","action":"a","action":"b"})",
      R"({"type":"register","login":1,"server":"S","balance":1,"symbol":null,"symbol":null})",
      R"({"type":"register","login":1,"server":"S","balance":1,"symbol":[]})",
      R"({"type":"register","login":1,"server":"S","balance":1} )",
      "{\"id\":\"r\",\"success\":true,\"data\":" + std::string(300, '[') + std::string(300, ']') + "}",
      "[" + std::string(100, '0') + "]",
  };
  // The expected text stays empty because this test compares the two readings with each other and
  // does not look at that field.
  for (const auto& line : more) rows.push_back({line, ""});
  for (const auto& row : rows) {
    EXPECT_EQ(describe(bridge::read_line_form(row.line)), describe_form_of(bridge::classify_line(row.line)))
        << "line: " << row.line;
  }
  // The token is what a relay would check: the last "token" member, when it is text.
  EXPECT_EQ(describe(bridge::read_line_form(more[0])), "proxy p1 a token second");
  // The text ends in a space because the token is empty: the last "token" is the number 5, and the
  // earlier "first" is not fallen back on.
  EXPECT_EQ(describe(bridge::read_line_form(more[1])), "proxy p1 a token ");
  // The raw literal keeps the backslash, so the line carries the escape itself and the reader has
  // to decode it to A.
  EXPECT_EQ(describe(bridge::read_line_form(more[2])), "proxy p1 a token tA");
}

// What reading a line into a tree may take is bounded: past it the line is
// unparsable, saying where reading stopped.
TEST(LineClassifier, TreeWithinAMemoryBound) {
  std::string zeros = R"({"id":"r","success":true,"data":[)";
  // Each element after the first takes two columns, a comma and a digit, which makes the stopping
  // column below computable.
  for (int k = 0; k < 1000; ++k) zeros += k ? ",0" : "0";
  zeros += "]}";
  json::ParseOptions small;
  // Room for 100 values, which is less than the next doubling needs: an array that has filled 64
  // places grows to 128 at its 65th element. The opening bracket is at column 33, so that element
  // is at 33 + 1 + 2 * 64 = 162.
  small.max_bytes = 100 * sizeof(json::Value);
  EXPECT_EQ(describe(bridge::classify_line(zeros, small)), "unparsable: memory limit exceeded at line 1 column 162");
  json::ParseOptions enough;
  // Counted in room, not in elements: 1000 zeros need an array grown to 1024 places, and the
  // object's three members need room for four.
  enough.max_bytes = 1024 * sizeof(json::Value) + 4 * sizeof(json::Member);
  EXPECT_EQ(describe(bridge::classify_line(zeros, enough)).substr(0, 25), "response r true data [0,0");
  // Its form is read all the same.
  EXPECT_EQ(describe(bridge::read_line_form(zeros)), "response r true error <none>");
}

TEST(LineClassifier, DepthWithinTheLimitParses) {
  // The enclosing object adds one level, so 126 arrays make a depth of 127. The table holds the
  // refused side, 200 arrays stopped at column 129.
  std::string nested = std::string(126, '[') + std::string(126, ']');
  std::string line = R"({"id":"r","success":true,"data":)" + nested + "}";
  auto c = bridge::classify_line(line);
  ASSERT_TRUE(std::holds_alternative<bridge::IncomingMessage>(c)) << describe(c);
}

// Null params and an empty object write the same line. Keys are sorted whatever order they were
// given in, so symbol then count comes out as count then symbol. Doubles are spelled without an
// exponent: 8.5e-6 becomes 0.0000085, 1e16 gains a final .0, and negative zero loses its sign.
TEST(RequestWriter, IdAndActionComeFirstThenParamsInKeyOrder) {
  struct Row {
    json::Value params;
    std::string expected;
  } rows[] = {
      {json::Value(), R"({"id":"req_1","action":"get_symbols"})"},
      {json::Value(json::Object{}), R"({"id":"req_1","action":"get_symbols"})"},
      {json::Value(json::Object{{"symbol", "EURUSD", {}}, {"count", 100, {}}}),
       R"({"id":"req_1","action":"get_symbols","count":100,"symbol":"EURUSD"})"},
      // plain decimals only: the expert advisor reads digits, '.' and '-'
      {json::Value(json::Object{{"volume", 8.5e-6, {}}, {"price", 1e16, {}}, {"sl", -0.0, {}}, {"tp", 1.08551, {}}}),
       R"({"id":"req_1","action":"get_symbols","price":10000000000000000.0,"sl":0.0,"tp":1.08551,"volume":0.0000085})"},
      // nested objects are ordered too, arrays keep their order, strings are escaped
      {json::Value(json::Object{
           {"markers",
            json::Array{json::Value(json::Object{{"time", "2025.03.14 13:30:00", {}}, {"action", "buy", {}}}), 2},
            {}},
           {"comment", "a\"b", {}}}),
       R"({"id":"req_1","action":"get_symbols","comment":"a\"b","markers":[{"action":"buy","time":"2025.03.14 13:30:00"},2]})"},
  };
  for (const auto& row : rows) {
    auto line = bridge::write_request("req_1", "get_symbols", row.params);
    // Must be an ASSERT, as the next line dereferences the result.
    ASSERT_TRUE(line.has_value()) << row.expected;
    EXPECT_EQ(*line, row.expected);
  }
}

TEST(RequestWriter, RefusesParamsThatAreNotAnObject) {
  for (const auto& params : {json::Value(json::Array{1, 2}), json::Value(5), json::Value("x")}) {
    auto line = bridge::write_request("req_1", "ping", params);
    ASSERT_FALSE(line.has_value()) << json::to_string(params);
    // rfind with position 0 can match at the start alone, so this is a prefix test. The part
    // between the two checked pieces names the kind of value given, for example "sequence" for an
    // array, and is left open here.
    EXPECT_EQ(line.error().message.rfind("invalid type: ", 0), 0u) << line.error().message;
    EXPECT_NE(line.error().message.find("expected a map or null"), std::string::npos) << line.error().message;
  }
}

// Members come in alphabetical order, and whichever of data and error is absent is written as null
// instead of being left out.
TEST(ProxyReplies, HaveTheirFixedMemberOrder) {
  EXPECT_EQ(bridge::write_proxy_reply(bridge::Response{"p1", true, json::Value(5), std::nullopt}),
            R"({"data":5,"error":null,"id":"p1","success":true})");
  EXPECT_EQ(bridge::write_proxy_reply(bridge::Response{"p1", true, json::Value("pong"), std::nullopt}),
            R"({"data":"pong","error":null,"id":"p1","success":true})");
  EXPECT_EQ(bridge::write_proxy_reply(bridge::Response{"p2", false, std::nullopt, std::string("timed out")}),
            R"({"data":null,"error":"timed out","id":"p2","success":false})");
  // This reply has its own order, id first, and carries no data member at all.
  EXPECT_EQ(bridge::write_no_target_reply("p3"), R"({"id":"p3","success":false,"error":"no EA connected"})");
}

// The lines are cut-off JSON, so hiding has to work on the text without a parse. An escaped quote
// does not end the hidden value, a number is replaced without adding quotes, and a value with no
// closing quote is hidden to the end of the line and given one.
TEST(LoggableLine, NeverShowsATokenAndStaysShort) {
  const std::string token(64, 'a');
  struct Row {
    std::string line;
    std::string expected;
  } rows[] = {
      {R"({"type":"p","token":")" + token + R"(","id":)", R"({"type":"p","token":"<redacted>","id":)"},
       // a near miss is hidden too, and so is the secret under another key
      {R"({"token" : "abc\"def", "x":1)", R"({"token" : "<redacted>", "x":1)"},
      {R"({"token":12345,"id":"p")", R"({"token":<redacted>,"id":"p")"},
      {R"({"other":")" + token + R"("})", R"({"other":"<redacted>"})"},
      {R"({"token":"unterminated)", R"({"token":"<redacted>")"},
      {R"(no token here)", R"(no token here)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(bridge::detail::loggable_line(row.line, token), row.expected) << row.line;
  }
  // 10 + 2 + 100 = 112 bytes. The limit of 11 falls between the two bytes of the accented letter,
  // so the cut moves back to 10, while the note still gives the full length.
  std::string longer = std::string(10, 'x') + "\xC3\xA9" + std::string(100, 'y');
  EXPECT_EQ(bridge::detail::loggable_line(longer, token, 11), std::string(10, 'x') + "… (112 bytes)");
}

// A peer's text is logged whole up to 200 bytes; past that its start, cut
// before a character, and its length.
TEST(LoggableText, KeepsShortTextsAndCutsLongOnesOnACharacter) {
  // The boundary is exact: 200 bytes pass unchanged and 201 are cut. After 199 x's the two-byte
  // letter would end at byte 201, so it goes; after 198 it ends at byte 200 and stays.
  struct Row {
    std::string text;
    std::string expected;
  } rows[] = {
      {"", ""},
      {"EURUSD.pro", "EURUSD.pro"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + "… (201 bytes)"},
      // a two-byte character across the cut is left out whole
      {std::string(199, 'x') + "\xC3\xA9" + "y", std::string(199, 'x') + "… (202 bytes)"},
      {std::string(198, 'x') + "\xC3\xA9" + "y", std::string(198, 'x') + "\xC3\xA9… (201 bytes)"},
      {std::string(1'000'000, 'k'), std::string(200, 'k') + "… (1000000 bytes)"},
  };
  for (const auto& row : rows) {
    // Prints the size in place of the text, as one row is a million bytes long.
    EXPECT_EQ(bridge::detail::loggable_text(row.text), row.expected) << row.text.size() << " bytes";
  }
}

// Whole seconds stay in seconds however many there are, so a minute is 60s, and times below a
// second are written in milliseconds.
TEST(DurationText, WritesWholeSecondsMillisecondsAndFractions) {
  using std::chrono::milliseconds;
  EXPECT_EQ(bridge::detail::duration_text(milliseconds(60'000)), "60s");
  EXPECT_EQ(bridge::detail::duration_text(milliseconds(3'000)), "3s");
  EXPECT_EQ(bridge::detail::duration_text(milliseconds(250)), "250ms");
  EXPECT_EQ(bridge::detail::duration_text(milliseconds(1'500)), "1.5s");
  // The 50 ms left over are .050 of a second: the leading zero must stay, or it would read as
  // 10.5s, and the trailing one is dropped.
  EXPECT_EQ(bridge::detail::duration_text(milliseconds(10'050)), "10.05s");
}
