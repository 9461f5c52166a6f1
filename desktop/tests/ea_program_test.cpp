// The MQL5 program cannot be compiled here, so its text is read: its header
// and inputs, that it dispatches every action, the reply shapes it writes, and
// that the simulated expert advisor (tools/sim-ea) writes the same shapes.

#include "kavrix_desktop/services/ea_install.hpp"
#include "qz_bridge/testing/bridge_fixture.hpp"
#include "qz_bridge/testing/sim_ea_process.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;
using qz::bridge::testing::SimEaProcess;
using qz::bridge::testing::wait_until;

// The body of the MQL5 function `name` (braces included), or "" when the
// program has none. Braces inside strings, characters and comments do not count.
std::string function_body(std::string_view source, const std::string& name) {
  // A definition is recognized by a return type at the very start of a line, then one space, the
  // name and a parenthesis. Indented calls therefore don't match. The name goes into the pattern
  // unescaped, so it must be a plain identifier.
  const std::regex head("(^|\\n)[A-Za-z_]+ " + name + "\\(");
  std::cmatch m;
  if (!std::regex_search(source.data(), source.data() + source.size(), m, head)) return "";
  // The search for the brace starts after the parenthesis of the parameter list. If there is none,
  // i is npos, the loop is skipped and the result is empty.
  std::size_t i = source.find('{', static_cast<std::size_t>(m.position(0) + m.length(0)));
  const std::size_t start = i;
  int depth = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '"' || c == '\'') {
      // Runs to the matching quote and skips the character after each backslash, so an escaped
      // quote does not end the literal. The step at the end of the outer loop then passes the
      // closing quote.
      for (++i; i < source.size() && source[i] != c; ++i) {
        if (source[i] == '\\') ++i;
      }
    } else if (source.substr(i, 2) == "//") {
      // Stops on the newline. A comment that reaches the end of the text means the body never
      // closed.
      i = source.find('\n', i);
      if (i == std::string_view::npos) return "";
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      // Only the brace that brings the depth back to 0 ends the body: in { if(x) { } } the depth
      // goes 1, 2, 1, 0, and the text from start to here includes both outer braces.
      return std::string(source.substr(start, i - start + 1));
    }
    ++i;
  }
  // The text ended with braces still open, which is reported like a missing function.
  return "";
}

// A missing function fails the test but does not stop it. The empty body then fails the caller's
// text checks as well, while other functions still get checked. Some tests call this only for that
// existence check.
std::string program_function(const std::string& name) {
  std::string body = function_body(ea_source(), name);
  EXPECT_FALSE(body.empty()) << "the program has no function " << name;
  return body;
}

// The JSON keys a function writes into its reply text, in order (written in
// the source as \"key\": inside string literals).
std::vector<std::string> written_keys(const std::string& body) {
  // Matches the escaped form in the source: \"ticket\": yields ticket. The colon is what separates
  // a key from an escaped string value, and only letters and underscores count as part of a key.
  static const std::regex key(R"(\\"([A-Za-z_]+)\\":)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), key); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(EaProgram, Header) {
  // The newlines around the texts below tie each one to a whole line, so a longer line or an
  // indented copy would not satisfy the check.
  const std::string_view source = ea_source();
  EXPECT_TRUE(source.starts_with("//")) << "a comment block opens the program";
  EXPECT_TRUE(contains(source, "\n#property version   \"4.7\"\n"));
  EXPECT_TRUE(contains(source, "\n#property strict\n"));
  EXPECT_TRUE(contains(source, "\n#define KAVRIX_EA_VERSION \"4.7\"\n")) << "the version the journal shows";
  EXPECT_TRUE(contains(source, "\n#include <Trade\\Trade.mqh>\n"));
  EXPECT_TRUE(contains(source, "\nCTrade trade;\n"));
}

TEST(EaProgram, Inputs) {
  struct Input {
    std::string type, name, value, label;
    bool operator==(const Input&) const = default;
  };
  // Values are compared as source text, not evaluated, which is why the host keeps its quotes.
  const std::vector<Input> expected = {
      {"string", "ServerHost", "\"localhost\"", "kavrix backend host"},
      {"int", "ServerPort", "8765", "kavrix backend port"},
      {"int", "MaxCandles", "50000", "Max candles per request"},
      {"int", "ReconnectMs", "3000", "Reconnect interval in milliseconds"},
      {"int", "HeartbeatMs", "10000", "Heartbeat ping interval in milliseconds"},
  };
  // The terminal shows the comment after an input as its label.
  static const std::regex line(R"(\ninput +(\w+) +(\w+) *= *([^;]+); *// *([^\n]*))");
  // The iterator needs a string that outlives it, so the view is copied. Each match begins with a
  // newline and stops before the next one, which leaves that newline free to begin a match for an
  // input on the following line.
  const std::string source(ea_source());
  std::vector<Input> found;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), line); it != std::sregex_iterator(); ++it) {
    found.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
  }
  // Must hold before the loop indexes both lists. It also fails when the program gains an input
  // that is not listed here, and the order of the inputs counts.
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(found[i].name, expected[i].name);
    EXPECT_EQ(found[i].value, expected[i].value) << expected[i].name;
    EXPECT_EQ(found[i].label, expected[i].label) << expected[i].name;
  }
}

TEST(EaProgram, DispatchesEveryActionToItsBuilder) {
  struct Route {
    std::string action, builder;
  };
  const std::vector<Route> routes = {
      {"get_account_info", "GetAccountInfoResponse"}, {"get_symbol_info", "GetSymbolInfoResponse"},
      {"get_candles", "GetCandlesResponse"},          {"send_order", "SendOrderResponse"},
      {"close_position", "ClosePositionResponse"},    {"close_partial", "ClosePartialResponse"},
      {"get_positions", "GetPositionsResponse"},      {"get_symbols", "GetSymbolsResponse"},
      {"get_calendar_events", "GetCalendarEventsResponse"}, {"draw_waves", "DrawWavesResponse"},
      {"clear_waves", "ClearWavesResponse"},          {"draw_trades", "DrawTradesResponse"},
      {"clear_trades", "ClearTradesResponse"},
  };
  const std::string dispatch = program_function("ProcessRequest");
  for (const auto& r : routes) {
    // The pattern allows any whitespace, line breaks included, between the condition and its
    // return, and requires the request id as the first argument, which the reply has to carry
    // back.
    const std::regex route("action == \"" + r.action + "\"\\)\\s*return " + r.builder + "\\(id");
    EXPECT_TRUE(std::regex_search(dispatch, route)) << r.action << " is not routed to " << r.builder;
    // Called only to check that the builder is defined; its body is not needed here.
    program_function(r.builder);
  }
  // Ping has no builder. The reply data is itself JSON, so the program passes pong with its own
  // escaped quotes to make it a JSON string.
  EXPECT_TRUE(contains(dispatch, "if(action == \"ping\")\n      return OkReply(id, \"\\\"pong\\\"\");"));
  EXPECT_TRUE(contains(dispatch, "return ErrorReply(id, \"Unknown action: \" + action);"));
  // The id and the action are read as texts before anything else.
  EXPECT_TRUE(contains(dispatch, "string id = GetJsonString(line, \"id\");\n"
                                 "   string action = GetJsonString(line, \"action\");"));

  for (const char* helper :
       {"OnInit", "OnDeinit", "OnTick", "OnTimer", "ConnectToServer", "Disconnect", "RawSend", "StringToTimeframe",
        "ClearElliottWaveObjects", "ClearTradeMarkerObjects", "DegreeToFontSize", "DegreeToColor",
        "DegreeToOffsetMult", "DegreePrefixChar", "ColorNameToColor", "StyleNameToStyle", "GetJsonString",
        "GetJsonNumber", "GetJsonArrayContent", "GetNthJsonObject", "EscapeJsonString"}) {
    // These functions are only required to exist; what they do is not examined by this loop.
    program_function(helper);
  }
}

TEST(EaProgram, ErrorTexts) {
  struct Case {
    std::string function, text;
  };
  // Each text is a piece of MQL5 source, an expression and not the finished message. The raw
  // strings marked x need that delimiter because their text holds a parenthesis followed by a
  // quote, which would end a plain one. The TradeFailure message is checked in two pieces, so the
  // layout between them is free.
  const std::vector<Case> cases = {
      {"GetSymbolInfoResponse", R"("Symbol not found: " + symbol)"},
      {"GetCandlesResponse", R"("Failed to get candles for " + symbol)"},
      {"SendOrderResponse", R"("Unknown order type: " + type)"},
      {"SendOrderResponse", R"(TradeFailure("Order failed"))"},
      {"ClosePositionResponse", R"(TradeFailure("Close failed"))"},
      {"ClosePositionResponse",
       R"("No position found for ticket " + IntegerToString(ticket) + " / symbol " + symbol)"},
      {"ClosePartialResponse", R"(TradeFailure("Partial close failed"))"},
      {"ClosePartialResponse", R"("No position found for ticket " + IntegerToString(ticket))"},
      {"GetCalendarEventsResponse", R"("CalendarValueHistory failed: " + IntegerToString(code))"},
      {"TradeFailure", R"x(what + ": " + trade.ResultRetcodeDescription() + " (code: ")x"},
      {"TradeFailure", R"x(IntegerToString(trade.ResultRetcode()) + ")")x"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(contains(program_function(c.function), c.text)) << c.function << ": " << c.text;
  }
}

TEST(EaProgram, NamesItReads) {
  struct Case {
    std::string function;
    std::vector<std::string> names;  // compared as "name" in the function
  };
  const std::vector<Case> cases = {
      {"StringToTimeframe", {"1m", "2m", "3m", "4m", "5m", "6m", "10m", "12m", "15m", "20m", "30m", "1h", "2h", "3h",
                             "4h", "6h", "8h", "12h", "1d", "1w"}},
      // The overlay builder's trend-line colours (limegreen, tomato, gray) beside the shared vocabulary.
      {"ColorNameToColor", {"white", "lime", "red", "yellow", "cyan", "magenta", "gold", "orangered", "darkgoldenrod",
                            "dimgray", "forestgreen", "dodgerblue", "limegreen", "tomato", "gray"}},
      {"StyleNameToStyle", {"dash", "dot", "dashdot"}},
      {"DegreePrefixChar", {"primary", "intermediate", "minor"}},
  };
  for (const auto& c : cases) {
    const std::string body = program_function(c.function);
    for (const auto& name : c.names) {
      // The quotes and the closing parenthesis pin the whole name, so dash is not satisfied by
      // dashdot and 1m is not satisfied by 1min. The name must also be the last thing compared in
      // its condition.
      EXPECT_TRUE(contains(body, "== \"" + name + "\")")) << c.function << " does not know " << name;
    }
  }
}

// One reply shape: the keys the program's builder writes, and where the same
// object sits in the simulated expert advisor's reply data.
struct Shape {
  // Sent as the request to the simulated advisor; two shapes may share one action when its reply
  // nests one object in another.
  std::string action;
  std::string builder;  // the program's function that writes the object
  std::string path;     // "" for the data itself, "[0]" for its first element, "events[0]"
  std::vector<std::string> keys;
};

// One table serves both the check of the program's source and the check of the simulator's live
// replies, so the two cannot drift apart unnoticed. The keys are compared as lists, so their order
// matters too. get_calendar_events appears twice: once for the outer object and once for an
// element of its events array.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table = {
      {"get_account_info", "GetAccountInfoResponse", "",
       {"login", "leverage", "balance", "equity", "margin", "margin_free", "margin_level", "profit", "server",
        "currency", "name", "company"}},
      {"get_symbol_info", "GetSymbolInfoResponse", "",
       {"name", "bid", "ask", "spread", "digits", "trade_mode", "volume_min", "volume_max", "volume_step"}},
      {"get_candles", "CandleJson", "[0]", {"time", "open", "high", "low", "close", "tickVolume"}},
      {"send_order", "SendOrderResponse", "", {"ticket", "order_id", "price", "volume"}},
      {"get_positions", "PositionJson", "[0]", {"ticket", "symbol", "type", "volume", "price", "sl", "tp", "profit"}},
      {"close_partial", "ClosePartialResponse", "", {"ticket", "closed_volume", "remaining_volume", "profit"}},
      {"close_position", "ClosedPositionJson", "", {"ticket", "closed", "profit", "swap"}},
      {"get_calendar_events", "GetCalendarEventsResponse", "", {"gmt_offset", "events"}},
      {"get_calendar_events", "CalendarEventJson", "events[0]",
       {"time", "currency", "impact", "name", "actual", "forecast", "previous"}},
      {"draw_waves", "DrawWavesResponse", "", {"drawn", "cleared"}},
      {"clear_waves", "ClearWavesResponse", "", {"cleared"}},
      {"draw_trades", "DrawTradesResponse", "", {"drawn", "cleared"}},
      {"clear_trades", "ClearTradesResponse", "", {"cleared"}},
  };
  return table;
}

TEST(EaProgram, ReplyShapes) {
  // Only the builder's own body is scanned, not the functions it calls. That is why the objects
  // inside arrays are listed under their own builders, such as CandleJson and PositionJson.
  for (const auto& s : shapes()) EXPECT_EQ(written_keys(program_function(s.builder)), s.keys) << s.builder;
  EXPECT_EQ(written_keys(program_function("RegistrationLine")),
            (std::vector<std::string>{"type", "login", "server", "balance", "symbol"}));
  EXPECT_EQ(written_keys(program_function("OkReply")), (std::vector<std::string>{"id", "success", "data"}));
  EXPECT_EQ(written_keys(program_function("ErrorReply")), (std::vector<std::string>{"id", "success", "error"}));
  // The \n is part of the expected source text: the heartbeat is sent with a line break at its
  // end.
  EXPECT_TRUE(contains(program_function("OnTimer"), R"(RawSend("{\"type\":\"heartbeat\"}\n"))"));
}

// Keeps the order in which the object holds its members. Anything but an object gives an empty
// list, which then fails the comparison with a shape's keys.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// The object at `path` inside `data`, or nullptr.
const json::Value* at(const json::Value& data, const std::string& path) {
  // With an empty path neither step below applies and the data itself is returned. The result
  // points into data, which must outlive it.
  const json::Value* v = &data;
  std::string rest = path;
  // Only a path with a name before the bracket enters here: events[0] has its bracket at 6, so it
  // looks up events and leaves [0] for the next step. A path of just [0] has it at 0 and skips
  // this.
  if (auto bracket = rest.find('['); bracket != std::string::npos && bracket > 0) {
    v = v->is_object() ? v->find(rest.substr(0, bracket)) : nullptr;
    rest = rest.substr(bracket);
  }
  // Only the first element can be addressed. An empty array, or a value that is not an array,
  // gives nullptr, as does a name that was not found above.
  if (v != nullptr && rest == "[0]") v = v->is_array() && !v->as_array().empty() ? &v->as_array().front() : nullptr;
  return v;
}

class SimEaShapes : public qz::bridge::testing::Bridge {
protected:
  // Sends one action through the real bridge server and returns the reply's data. A bad parameter
  // text or a failed request is recorded without stopping the test, and a default value is
  // returned, so the caller's own checks have to notice it.
  json::Value data(const std::string& action, std::string_view params) {
    auto p = json::parse(params);
    EXPECT_TRUE(p) << params;
    auto reply = server->send_request(action, p ? *p : json::Value());
    EXPECT_TRUE(reply) << action << ": " << reply.error().to_string();
    return reply ? *reply : json::Value();
  }
};

TEST_F(SimEaShapes, TheSimulatedExpertAdvisorWritesTheProgramsShapes) {
  ASSERT_TRUE(SimEaProcess::available()) << SimEaProcess::script_path();
  start();
  // The port is read from the running server, so the bridge has to be started before this line.
  SimEaProcess ea({"--host", "127.0.0.1", "--port", std::to_string(server->port()), "--reconnect-interval", "0.1"});
  ASSERT_TRUE(ea.wait_for_line("sim-ea: registered"));
  // The simulator's printed line shows only its side of the handshake. Requests need the server to
  // know the connection too, so this waits until one of its connections carries a registration.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& c : server->connections()) {
      if (c.registration) return true;
    }
    return false;
  }));

  std::map<std::string, std::vector<json::Value>> replies;
  // Keeps every reply for the shape check and returns a copy, so a later request under the same
  // action can't invalidate what the caller holds.
  auto ask = [&](const std::string& action, std::string_view params) {
    replies[action].push_back(data(action, params));
    return replies[action].back();
  };
  ask("get_account_info", "{}");
  ask("get_symbol_info", R"({"symbol":"EURUSD"})");
  ask("get_candles", R"({"symbol":"EURUSD","timeframe":"1h","count":3,"start_pos":0})");
  // The order comes before the position requests because they need an open position and its
  // ticket.
  auto order = ask("send_order", R"({"symbol":"EURUSD","type":"buy","volume":0.1,"stop_loss":0,"take_profit":0,)"
                                 R"("comment":"shape","price":0})");
  const json::Value* ticket = order.find("ticket");
  ASSERT_NE(ticket, nullptr) << json::to_string(order);
  // The ticket is turned back into JSON text, so it can be spliced into later requests exactly as
  // it was received.
  const std::string t = json::to_string(*ticket);
  // Has to run while the position is open; with an empty list there would be no first element to
  // compare.
  ask("get_positions", "{}");
  // Closes 0.05 of the 0.1 opened, so the other 0.05 is still there for close_position to act on.
  ask("close_partial", R"({"ticket":)" + t + R"(,"volume":0.05})");
  ask("close_position", R"({"symbol":"EURUSD","ticket":)" + t + "}");
  ask("get_calendar_events", R"({"hours_ahead":72,"hours_back":72})");
  // The middle piece uses the delimiter j because the label (iv) puts a parenthesis right before a
  // quote, which would end a plain raw string.
  ask("draw_waves", R"({"fib_levels":[],"golden_zone":null,"symbol":"EURUSD","trendlines":[],)"
                    R"j("waves":[{"degree":"minor","is_high":true,"label":"(iv)","price":1.1,)j"
                    R"("time":"2025.03.14 12:00:00"}]})");
  ask("clear_waves", "{}");
  ask("draw_trades", R"({"connectors":[],"markers":[],"symbol":"EURUSD"})");
  ask("clear_trades", "{}");

  for (const auto& s : shapes()) {
    // Looking up an action that was never asked adds an empty list, so a shape without a request
    // above fails here instead of reading a reply that isn't there.
    ASSERT_FALSE(replies[s.action].empty()) << s.action;
    const json::Value& reply = replies[s.action].front();
    // For the calendar the same reply is visited twice, first whole and then at its first event.
    const json::Value* object = at(reply, s.path);
    ASSERT_NE(object, nullptr) << s.action << " " << s.path << " in " << json::to_string(reply);
    EXPECT_EQ(keys_of(*object), s.keys) << s.action << " " << s.path << " in " << json::to_string(reply);
  }

  // The two replies without keys.
  auto symbols = data("get_symbols", "{}");
  ASSERT_TRUE(symbols.is_array());
  // Without this an empty list would pass the loop below without checking a single name.
  ASSERT_FALSE(symbols.as_array().empty());
  for (const auto& name : symbols.as_array()) EXPECT_TRUE(name.is_string());
  EXPECT_EQ(data("ping", "{}"), json::Value("pong"));

  // An action neither knows: the same error text from both.
  auto unknown = server->send_request("no_such_action", json::Value());
  // The refusal has to arrive as an error of the request. Its text is searched for the message and
  // not compared whole, so the bridge may add words of its own around it.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(contains(unknown.error().to_string(), "Unknown action: no_such_action")) << unknown.error().to_string();
}

}  // namespace
}  // namespace kavrix::desktop
