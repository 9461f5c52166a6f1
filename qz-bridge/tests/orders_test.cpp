/*
 * Pins down the pure order helpers that sit between callers and the terminal: fitting a volume to
 * a symbol's limits, reading a ticket from text, and picking the ticket out of an order result.
 * The first two run as tables, one row per edge case, so a new case is a new row. The last builds
 * on ticket parsing, as it falls back to the text when a result has no order id.
 */
#include "qz_bridge/orders.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qz::bridge {
namespace {

// The three limits are stored as given, so a row can hand over a zero or negative step, or a
// minimum above the maximum.
core::MT5SymbolInfo limits(double step, double min, double max) {
  core::MT5SymbolInfo info;
  info.name = "EURUSD";
  info.volume_step = step;
  info.volume_min = min;
  info.volume_max = max;
  return info;
}

TEST(NormalizeVolume, Table) {
  struct Case {
    double volume, step, min, max, want;
  };
  const std::vector<Case> cases = {
      {0.037, 0.01, 0.01, 100, 0.04},
      {0.001, 0.01, 0.01, 100, 0.01},   // raised to the minimum
      {0.035, 0.01, 0.01, 100, 0.04},   // halves away from zero
      {0.037, 0.0, 0.01, 100, 0.04},    // no step: clamped and two decimals only
      {0.034, 0.0, 0.01, 100, 0.03},
      {0.26, 0.1, 0.1, 100, 0.3},
      {250.0, 0.01, 0.01, 100, 100.0},  // capped
      {0.5, 0.01, 2.0, 1.0, 1.0},       // crossing limits: the maximum wins
      {1.23456, -1.0, 0.01, 100, 1.23},
  };
  for (const auto& c : cases) {
    // EXPECT_DOUBLE_EQ allows four units in the last place, so 0.30000000000000004 still passes
    // for 0.3.
    EXPECT_DOUBLE_EQ(normalize_volume(c.volume, limits(c.step, c.min, c.max)), c.want)
        << "volume " << c.volume << " step " << c.step << " min " << c.min << " max " << c.max;
  }
}

TEST(ParseTicketText, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // The two INT64 rows are the last values that fit; 9223372036854775808 is one past the end and
  // must give nullopt, not a wrapped or capped number.
  const std::vector<Case> cases = {
      {"77", 77},
      {"+77", 77},
      {"-3", -3},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"x7", std::nullopt},
      {"7 ", std::nullopt},
      {"+-3", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ticket_text(c.text), c.want) << "'" << c.text << "'";
}

TEST(OrderTicket, OrderIdFirstThenTicketElseError) {
  using R = core::OrderResult;
  EXPECT_EQ(order_ticket(R{5, "77", {}, {}}), 77);
  // A text that is no number does no harm while an order id is there.
  EXPECT_EQ(order_ticket(R{5, "x7", {}, {}}), 5);
  EXPECT_EQ(order_ticket(R{5, "", {}, {}}), 5);
  EXPECT_EQ(order_ticket(R{{}, "-3", {}, {}}), -3);
  EXPECT_EQ(order_ticket(R{0, {}, {}, {}}), 0);  // the terminal's own zero is passed on

  // The last row fills the two remaining members to show that they cannot stand in for a ticket.
  for (const R& r : {R{}, R{{}, "x7", {}, {}}, R{{}, "", 1.0, 1.1}}) {
    auto t = order_ticket(r);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().to_string(), "MT5 error: order result without ticket");
  }
}

}  // namespace
}  // namespace qz::bridge
