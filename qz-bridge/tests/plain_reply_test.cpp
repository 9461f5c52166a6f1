// The typed candle reader against the general path (classify_line, then
// candles_from_ea_json over the tree): whatever line the typed reader takes,
// the general path gives the same reply and the same candles, bit for bit.

#include "plain_reply.hpp"

#include "bridge_state.hpp"
#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/protocol.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

namespace qz::bridge::detail {
namespace {

namespace json = core::json;

// Doubles are written as their bit patterns, so 0.0 and -0.0, or two values one rounding step
// apart, give different texts. An absent volume becomes "-", which no bit pattern can look like,
// so it stays distinct from a volume of zero.
std::string describe(const core::Candle& c) {
  auto bits = [](double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); };
  auto opt = [&](const std::optional<double>& v) { return v ? bits(*v) : std::string("-"); };
  return std::to_string(c.time.time_since_epoch().count()) + " " + bits(c.open) + " " + bits(c.high) + " " +
         bits(c.low) + " " + bits(c.close) + " " + opt(c.tick_volume) + " " + opt(c.volume);
}

// An empty list gives the bare word "candles", so it cannot be mistaken for an error.
std::string describe(const core::Result<std::vector<core::Candle>>& candles) {
  if (!candles) return "error " + candles.error().to_string();
  std::string out = "candles";
  for (const auto& c : *candles) out += " [" + describe(c) + "]";
  return out;
}

std::string reply_text(const std::string& id, bool success, const std::optional<std::string>& error,
                        const core::Result<std::vector<core::Candle>>& candles) {
  return "response " + id + (success ? " true" : " false") + " error " + (error ? *error : "<none>") + " " +
         describe(candles);
}

// What the bridge made of the line before the typed reader: the line's kind,
// or the reply with its data read into candles.
std::string general(std::string_view line) {
  auto classified = classify_line(line);
  // msg points into classified and is null when the line is of another kind, which is why the
  // other kinds are tested before it is used.
  auto* msg = std::get_if<IncomingMessage>(&classified);
  if (std::holds_alternative<NotUtf8Line>(classified)) return "not utf-8";
  if (std::holds_alternative<HeartbeatLine>(classified)) return "heartbeat";
  if (auto* bad = std::get_if<UnparsableLine>(&classified)) return "unparsable: " + bad->error;
  if (!msg || !std::holds_alternative<Response>(*msg)) return "other";
  auto& r = std::get<Response>(*msg);
  // A reply without data goes on as a default json::Value, so candles_from_ea_json decides what
  // that means.
  return reply_text(r.id, r.success, r.error, candles_from_ea_json(r.data ? *r.data : json::Value()));
}

// nullopt means that the reader declined the line and the general path has to read it. That
// differs from a reply that was read and carries an error, which comes back as text.
std::optional<std::string> typed(std::string_view line) {
  auto r = read_plain_candle_reply(line);
  if (!r) return std::nullopt;
  return reply_text(r->id, r->success, r->error, r->candles);
}

constexpr std::string_view kCandle =
    R"({"time":"2025.03.14 09:05:00","open":1.08012,"high":1.08050,"low":1.07950,"close":1.08010,"tickVolume":105})";

// The data is pasted in unchecked, so a row can break the whole line by passing an unclosed array.
std::string reply_with(std::string_view data) {
  return R"({"id":"req_7","success":true,"data":)" + std::string(data) + "}";
}

TEST(PlainCandleReply, TakesThePlainFormAndLeavesTheRest) {
  const std::string two = "[" + std::string(kCandle) + "," + std::string(kCandle) + "]";
  // Each row fixes whether the typed reader takes the line, since declining is part of its
  // contract: a reader that took less would still agree with the general path but lose its
  // purpose. The time limits follow from a signed 64-bit count of nanoseconds, which ends at about
  // 9223372036.85 seconds: 9223372036 is taken and 9223372037 is not. At the lower end the first
  // time taken is -9223286400, which is midnight on 1677.09.22.
  struct Row {
    std::string line;
    bool taken;  // read by the typed reader
  } rows[] = {
      // the expert advisor's own form, and the freedoms of JSON it may use
      {reply_with(two) + "\n", true},
      {reply_with(two) + "\r\n", true},
      {" \t{ \"id\" : \"req_7\" ,\"success\":true , \"data\" : [ " + std::string(kCandle) + " ] } \r", true},
      {R"({"data":[],"error":null,"success":true,"id":"req_1"})", true},
      {R"({"id":"r","success":false,"error":"no bars","data":[]})", true},
      {reply_with(R"([{"time":1700000000,"open":1,"high":2,"low":-3,"close":0,"volume":7,"tick_volume":2}])"), true},
      {reply_with(R"([{"time":1700003600.75,"open":-0,"high":-0.0,"low":0.1,"close":1e0}])"), false},
      {reply_with(R"([{"time":-5,"open":18446744073709551615,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":-5,"open":999999999999999999,"high":1,"low":1,"close":1}])"), true},
      // of a member given twice the last counts; a non-number volume is no volume
      {reply_with(R"([{"time":1,"open":1,"open":2,"high":1,"low":1,"close":1,"tickVolume":"x","tick_volume":3}])"),
       true},
      {reply_with(R"([{"time":"bad","time":2,"open":1,"high":1,"low":1,"close":1,"spread":null,"real":true}])"), true},
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"comment":"a\"b"}])"), false},
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"extra":[1]}])"), false},
      // errors of the candles are the general path's to report
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1}])"), false},
      {reply_with(R"([{"time":1,"open":"1","high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":true,"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":"2025.13.01 00:00:00","open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":99999999999999999,"open":1,"high":1,"low":1,"close":1}])"), false},
      // times at and past the ends of what a Timestamp holds
      {reply_with(R"([{"time":9223372036,"open":1,"high":1,"low":1,"close":1}])"), true},
      {reply_with(R"([{"time":-9223286400,"open":1,"high":1,"low":1,"close":1}])"), true},
      {reply_with(R"([{"time":9223372037,"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":-9223286401,"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":1700000000000,"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":"2262.04.11 23:47:16","open":1,"high":1,"low":1,"close":1,"tickVolume":1}])"), true},
      {reply_with(R"([{"time":"2262.04.11 23:47:17","open":1,"high":1,"low":1,"close":1,"tickVolume":1}])"), false},
      {reply_with(R"([{"time":"1677.09.22 00:00:00","open":1,"high":1,"low":1,"close":1,"tickVolume":1}])"), true},
      {reply_with(R"([{"time":"1677.09.21 23:59:59","open":1,"high":1,"low":1,"close":1,"tickVolume":1}])"), false},
      {reply_with(R"([{}])"), false},
      {reply_with(R"([1])"), false},
      {reply_with(R"({"time":1})"), false},
      {reply_with("null"), false},
      {R"({"id":"req_7","success":true})", false},
      // lines of another kind, or no JSON at all
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"type":"heartbeat"}])"), false},
      {R"({"type":"heartbeat"})", false},
      {R"({"id":"req_7","id":"req_8","success":true,"data":[]})", false},
      {R"({"id":"req_7","success":true,"success":true,"data":[]})", false},
      {R"({"id":"req_7","success":1,"data":[]})", false},
      {R"({"id":7,"success":true,"data":[]})", false},
      {R"({"id":"req_7","success":true,"data":[],"error":5})", false},
      {R"({"id":"req_7","success":true,"data":[],"type":"proxy","action":"x"})", false},
      {reply_with("[" + std::string(kCandle) + ",]"), false},
      {reply_with("[" + std::string(kCandle)), false},
      {reply_with(R"([{"time":01,"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":1.,"open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1,"close":1}])") + "x", false},
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1,"close":1}] )") + "\f\v", true},
      // bytes that are not UTF-8, inside and in the white space trimmed off
      {reply_with(R"([{"time":"2025.03.14 09:05:00\xff","open":1,"high":1,"low":1,"close":1}])"), false},
      {reply_with(R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"n":"\xc3\xa9"}])"), false},
      {"\xc2\xa0" + reply_with("[]"), false},
      {reply_with("[]") + "\xe3\x80\x80", false},
      {reply_with("[]") + "\xe3\x80", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    auto read = typed(row.line);
    // EXPECT rather than ASSERT, so one wrong row does not hide those after it; the trace above
    // names the line.
    EXPECT_EQ(read.has_value(), row.taken);
    // For a declined line there is nothing to compare: the row checks the refusal and leaves open
    // what the general path makes of it.
    if (read) {
      EXPECT_EQ(*read, general(row.line));
    }
  }
}

// Seeded edits of well-formed replies: whatever the typed reader takes, the
// general path reads the same.
TEST(PlainCandleReply, AgreesWithTheGeneralPathOnEditedReplies) {
  // Three shapes to start from: times as text, times as whole seconds with both volume members,
  // and a failed reply with its members in reverse order and a dashed date.
  const std::vector<std::string> bases = {
      reply_with("[" + std::string(kCandle) + "," + std::string(kCandle) + "]"),
      reply_with(R"([{"time":1700000000,"open":1.1,"high":12,"low":-0.5,"close":1.15,"volume":3,"tick_volume":4}])"),
      R"({"error":null,"data":[{"close":1,"low":1,"high":1,"open":1,"time":"2024-01-15 10:30:00"}],)"
      R"("success":false,"id":"x"})",
  };
  // Mostly characters with a meaning in JSON, so that edits hit structure, numbers and literals,
  // plus bytes that are not valid UTF-8 on their own. A \x escape swallows every hex digit after
  // it, so add new characters at the front.
  const std::string alphabet = "\"\\{}[],:.-+0123456789eE tnrfaul\t\x7f\x80\xff";
  // The standard fixes this generator's output for a given seed, and the code reduces it with %
  // instead of a library distribution, whose results may differ between implementations. A failing
  // line therefore comes back on every run and platform.
  std::mt19937_64 rng(57);
  // Counted so that the test cannot pass by comparing nothing: of 30000 lines more than 1500 must
  // be taken, or a reader that declines everything would look correct.
  int taken = 0, total = 0;
  for (int n = 0; n < 30000; ++n) {
    std::string line = bases[static_cast<std::size_t>(n) % bases.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The size is read afresh for each edit, as an insert or erase changes it. Three edits
      // cannot empty any of the bases, so the remainder is never taken by zero.
      const std::size_t at = rng() % line.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: line[at] = c; break;
        case 1: line.insert(at, 1, c); break;
        default: line.erase(at, 1); break;
      }
    }
    ++total;
    if (auto read = typed(line)) {
      ++taken;
      // Stops at the first disagreement and prints the edited line, which can then be added to the
      // table above as a row.
      ASSERT_EQ(*read, general(line)) << line;
    }
  }
  // Edits inside numbers and strings leave many lines in the plain form.
  EXPECT_GT(taken, total / 20);
}

// A waiter that wants the data as JSON gets what the general path reads.
TEST(PlainCandleReply, TheSlotGivesTheLinesDataAsJson) {
  // Never run in this test; it is here to supply the executor that a ReplySlot is built with.
  boost::asio::io_context io;
  const std::string line = reply_with("[" + std::string(kCandle) + "]");
  auto plain = read_plain_candle_reply(line);
  ASSERT_TRUE(plain);
  // The data is moved out into a variable of its own, because the classified line is a temporary
  // that ends with this statement. Had the line been classified as something else, std::get would
  // throw and fail the test.
  auto as_json = std::get<Response>(std::get<IncomingMessage>(classify_line(line))).data;
  ASSERT_TRUE(as_json);

  ReplySlot slot(io.get_executor());
  // The Response goes in without data, so the JSON that take_response returns below has to come
  // from the PlainCandles beside it.
  slot.complete(Response{plain->id, plain->success, std::nullopt, plain->error}, PlainCandles{line, plain->candles});
  auto r = slot.take_response();
  ASSERT_TRUE(r && r->data);
  EXPECT_EQ(json::to_string(*r->data), json::to_string(*as_json));
  // The data can be taken once: after it has left as JSON there are no candles to hand out.
  EXPECT_FALSE(slot.take_candles());

  // A second slot with the same reply, asked in the opposite order.
  ReplySlot taking(io.get_executor());
  taking.complete(Response{plain->id, plain->success, std::nullopt, plain->error}, PlainCandles{line, plain->candles});
  auto candles = taking.take_candles();
  ASSERT_TRUE(candles);
  // Compared through describe, so the candles have to match the general path's bit for bit.
  EXPECT_EQ(describe(*candles), describe(candles_from_ea_json(*as_json)));
  r = taking.take_response();
  ASSERT_TRUE(r);
  // The response itself is still delivered after the candles were taken, but its data is gone, so
  // a caller that needs the JSON must ask for the response first.
  EXPECT_FALSE(r->data);
}

}  // namespace
}  // namespace qz::bridge::detail
