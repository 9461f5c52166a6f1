#include "peer_lines.hpp"

#include <gtest/gtest.h>

#include <string>

using qz::bridge::detail::PeerLines;
using namespace std::chrono_literals;

namespace {

enum Step : std::size_t { Connected, UnknownId, Kinds, Due, Next };
const char* const kKindNames[] = {"connected", "unknown id"};

std::string describe(const std::vector<PeerLines::LeftOut>& summaries) {
  std::string out;
  for (const auto& s : summaries) {
    out += "summary " + std::string(kKindNames[s.kind]) + " " + std::to_string(s.count) + " from " + s.peer + ", ";
  }
  return out;
}

std::string describe(const PeerLines::Verdict& v) { return describe(v.summaries) + (v.log ? "log" : "left out"); }

}  // namespace

// All connections share each kind's five lines a minute; then one summary a
// minute counts what was left out, with the line that finds the minute over
// or when the caller's timer asks.
TEST(PeerLines, TheFirstFewOfEachKindAMinuteThenOneSummary) {
  PeerLines lines(Kinds, 60s);
  const auto t0 = PeerLines::Clock::time_point{} + 1h;
  struct Row {
    std::chrono::milliseconds at;
    Step step;
    const char* peer;
    std::string expected;
  } rows[] = {
      {0ms, Connected, "a", "log"},
      {1ms, Connected, "b", "log"},
      {2ms, Connected, "c", "log"},
      {3ms, Connected, "d", "log"},
      {4ms, Connected, "e", "log"},
      {5ms, Connected, "f", "left out"},  // a new connection gains nothing
      {5ms, Next, "", "next at 60000 ms"},
      {6ms, UnknownId, "f", "log"},       // each kind has its own share
      {7ms, Connected, "f", "left out"},
      {30s, Connected, "g", "left out"},
      {59'999ms, Connected, "g", "left out"},
      {59'999ms, Due, "", ""},
      // The minute of "connected" is over: its summary comes first, with
      // whatever line finds it over.
      {60s, UnknownId, "g", "summary connected 4 from several peers, log"},
      {60s, Next, "", "none"},
      {60'001ms, Connected, "h", "log"},  // a new minute
      // The minute of "unknown id" ended at 60,006 ms with nothing left out.
      {61s, UnknownId, "z", "log"},
      {62s, UnknownId, "z", "log"},
      {63s, UnknownId, "z", "log"},
      {64s, UnknownId, "z", "log"},
      {65s, UnknownId, "z", "log"},
      {66s, UnknownId, "z", "left out"},
      {67s, UnknownId, "z", "left out"},
      {67s, Next, "", "next at 121000 ms"},
      {120'999ms, Due, "", ""},
      {121s, Due, "", "summary unknown id 2 from z, "},  // one peer: named
      {122s, Due, "", ""},
      {122s, Next, "", "none"},
  };
  for (const auto& row : rows) {
    const auto now = t0 + row.at;
    std::string got;
    if (row.step == Due) {
      got = describe(lines.due(now));
    } else if (row.step == Next) {
      auto next = lines.next_due();
      got = next ? "next at " + std::to_string((*next - t0) / 1ms) + " ms" : "none";
    } else {
      got = describe(lines.note(row.step, row.peer, now));
    }
    EXPECT_EQ(got, row.expected) << row.at.count() << " ms, " << row.peer;
  }
}

// When the bridge stops, what was left out is said whether its minute has
// ended or not, and only once.
TEST(PeerLines, EverythingLeftOutIsSaidAtTheEnd) {
  PeerLines lines(Kinds, 60s);
  const auto t0 = PeerLines::Clock::time_point{} + 1h;
  for (int k = 0; k < 8; ++k) lines.note(Connected, "127.0.0.1:" + std::to_string(40000 + k), t0 + k * 1ms);
  for (int k = 0; k < 7; ++k) lines.note(UnknownId, "127.0.0.1:40000", t0 + 1s);
  EXPECT_FALSE(lines.logs_next(Connected, t0 + 59s));
  EXPECT_TRUE(lines.logs_next(Connected, t0 + 60s));
  EXPECT_EQ(describe(lines.take_all()),
            "summary connected 3 from several peers, summary unknown id 2 from 127.0.0.1:40000, ");
  EXPECT_EQ(describe(lines.take_all()), "");
  EXPECT_EQ(lines.next_due(), std::nullopt);
  // The minute goes on: what comes later in it is still left out.
  EXPECT_EQ(describe(lines.note(Connected, "127.0.0.1:40009", t0 + 2s)), "left out");
}

// A kind given a larger share (heartbeats, which a well-formed peer sends
// every few seconds) has that many lines a window before any is left out.
TEST(PeerLines, EachKindHasItsShareOfAWindow) {
  PeerLines lines(std::vector<std::size_t>{2, 7}, 60s);
  const auto t0 = PeerLines::Clock::time_point{} + 1h;
  std::string got;
  for (int k = 0; k < 8; ++k) {
    got += describe(lines.note(Connected, "a", t0 + k * 1s)) + "; ";
    got += describe(lines.note(UnknownId, "a", t0 + k * 1s)) + "; ";
  }
  EXPECT_EQ(got,
            "log; log; log; log; left out; log; left out; log; left out; log; left out; log; left out; log; "
            "left out; left out; ");
  EXPECT_FALSE(lines.logs_next(UnknownId, t0 + 59s));
  EXPECT_EQ(describe(lines.take_all()), "summary connected 6 from a, summary unknown id 1 from a, ");
}
