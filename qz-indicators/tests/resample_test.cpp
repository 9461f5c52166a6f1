/*
 * Feeds resample_candles one-minute candles placed by their offset from a full hour and compares
 * the merged bars. Some checks look only at where bars begin, others at the prices and tick
 * volumes in them, and the last test at day changes, times before 1970 and the volume field.
 * Together they hold it to slots that restart every hour and to merging in arrival order.
 */
#include "qz_indicators/resample.hpp"

#include "qz_core/time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
using qz::core::Candle;

namespace {

// 2025-03-04 10:00 UTC.
constexpr std::int64_t kTen = 1'741'082'400;

// The four prices differ, so a merged bar shows which candle each came from. One tick per candle
// makes the summed tick volume a count of the candles merged.
Candle minute(std::int64_t offset_minutes, double price, std::optional<double> ticks = 1.0) {
  return Candle{qz::core::from_unix(kTen + 60 * offset_minutes), price, price + 1, price - 1, price + 0.5, ticks,
                std::nullopt};
}

std::vector<Candle> minutes_from(std::int64_t first, std::int64_t count) {
  std::vector<Candle> out;
  for (std::int64_t k = 0; k < count; ++k) out.push_back(minute(first + k, 100 + static_cast<double>(k)));
  return out;
}

// "HH:MM o h l c v" per bar, minutes after 10:00 written as the offset.
std::string describe(const std::vector<Candle>& bars) {
  std::string out;
  for (const auto& b : bars) {
    const auto offset = (qz::core::to_unix(b.time) - kTen) / 60;
    // An absent tick volume prints as "-" to keep it apart from a sum of 0.
    out += fmt::format("[+{} {} {} {} {} {}]", offset, b.open, b.high, b.low, b.close,
                       b.tick_volume ? fmt::format("{}", *b.tick_volume) : "-");
  }
  return out;
}

std::string bar_starts(const std::vector<Candle>& bars) {
  std::string out;
  for (const auto& b : bars) out += fmt::format("{} ", (qz::core::to_unix(b.time) - kTen) / 60);
  return out;
}

TEST(ResampleCandles, Slots) {
  const auto hour = minutes_from(0, 60);
  struct Row {
    const char* name;
    std::uint32_t minutes;
    const char* starts;
  };
  // Slots count from the start of the hour, so seven minutes leaves 56 to 59 as a short slot and
  // 59 minutes leaves minute 59 alone. For a null `starts` only the number of bars is checked.
  const Row rows[] = {
      {"five minutes", 5, "0 5 10 15 20 25 30 35 40 45 50 55 "},
      {"seven: the last slot is shorter", 7, "0 7 14 21 28 35 42 49 56 "},
      {"one", 1, nullptr},
      {"sixty", 60, "0 "},
      {"120 is hourly", 120, "0 "},
      {"0 is hourly", 0, "0 "},
      {"59", 59, "0 59 "},
  };
  for (const auto& row : rows) {
    const auto bars = resample_candles(hour, row.minutes);
    if (row.starts) {
      EXPECT_EQ(bar_starts(bars), row.starts) << row.name;
    } else {
      EXPECT_EQ(bars.size(), 60u) << row.name;
    }
  }
  // Ninety minutes from 10:30 hourly: 10:30 .. 10:59 and 11:00 .. 11:59.
  EXPECT_EQ(bar_starts(resample_candles(minutes_from(30, 90), 60)), "30 60 ");
}

TEST(ResampleCandles, Merging) {
  // The bar: the first candle's time and open, highest high, lowest low, the
  // last close, summed tick volumes.
  EXPECT_EQ(describe(resample_candles(minutes_from(0, 5), 5)), "[+0 100 105 99 104.5 5]");

  struct Row {
    const char* name;
    std::vector<Candle> candles;
    const char* expected;
  };
  auto nan_high = minutes_from(0, 2);
  // The NaN sits in the first candle here and in the second for the low, and each time the other
  // number wins. The high of 3 lies below the open of 100, so it can only come from the second
  // candle's high.
  nan_high[0].high = std::nan("");
  nan_high[1].high = 3;
  auto nan_low = minutes_from(0, 2);
  nan_low[1].low = std::nan("");
  // Minute 7 shares the slot 5 to 9 with minute 6, yet after minute 1 the newest bar is that of
  // slot 0, so 7 starts a third bar. A missing tick volume adds nothing to a sum, and the sum
  // itself is missing only if no candle had one.
  const Row rows[] = {
      {"a gap: the bar keeps its first candle's time", {minute(0, 1), minute(1, 2), minute(7, 3)},
       "[+0 1 3 0 2.5 2][+7 3 4 2 3.5 1]"},
      {"out of order: only the newest bar merges", {minute(6, 1), minute(1, 2), minute(7, 3)},
       "[+6 1 2 0 1.5 1][+1 2 3 1 2.5 1][+7 3 4 2 3.5 1]"},
      {"tick volumes 5, absent, 7", {minute(0, 1, 5.0), minute(1, 1, std::nullopt), minute(2, 1, 7.0)},
       "[+0 1 2 0 1.5 12]"},
      {"all absent", {minute(0, 1, std::nullopt), minute(1, 1, std::nullopt)}, "[+0 1 2 0 1.5 -]"},
      {"a NaN high merged with 3", nan_high, "[+0 100 3 99 101.5 2]"},
      {"a NaN low takes the other", nan_low, "[+0 100 102 99 101.5 2]"},
      {"no candles", {}, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(resample_candles(row.candles, 5)), row.expected) << row.name;
}

TEST(ResampleCandles, DaysAndBoundaries) {
  // The same clock hour on two days, and candles before 1970.
  const std::vector<Candle> two_days{minute(0, 1), minute(24 * 60, 2)};
  EXPECT_EQ(resample_candles(two_days, 60).size(), 2u);
  const std::vector<Candle> early{
      Candle{qz::core::from_unix(-3600), 1, 1, 1, 1, std::nullopt, std::nullopt},
      Candle{qz::core::from_unix(-60), 2, 2, 2, 2, std::nullopt, std::nullopt},
      Candle{qz::core::from_unix(0), 3, 3, 3, 3, std::nullopt, std::nullopt},
  };
  const auto bars = resample_candles(early, 60);
  ASSERT_EQ(bars.size(), 2u) << "23:00 .. 23:59 of 1969, then 00:00";
  // The count alone would not settle it: rounding -60 / 3600 toward zero puts 23:59 with 00:00,
  // which also makes two bars, but the first then closes at 1.
  EXPECT_EQ(bars[0].close, 2);
  // Volume sums the same way as tick volume.
  std::vector<Candle> volumes{minute(0, 1), minute(1, 1)};
  volumes[0].volume = 2.5;
  volumes[1].volume = 4;
  EXPECT_EQ(resample_candles(volumes, 5).at(0).volume, 6.5);
}

}  // namespace
