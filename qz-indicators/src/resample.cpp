#include "qz_indicators/resample.hpp"

#include "qz_core/time.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace qz::indicators {

namespace {

// The clock hour (hours since the epoch stand for year, day and hour) and
// the slot within it.
std::pair<std::int64_t, std::int64_t> bucket_key(const core::Candle& c, std::uint32_t minutes) {
  const std::int64_t t = core::to_unix(c.time);
  std::int64_t hour = t / 3600, second = t % 3600;
  if (second < 0) {
    --hour;
    second += 3600;
  }
  const std::int64_t slot = minutes >= 1 && minutes <= 59 ? (second / 60) / minutes : 0;
  return {hour, slot};
}

std::optional<double> add_present(std::optional<double> a, std::optional<double> b) {
  if (a && b) return *a + *b;
  return a ? a : b;
}

}  // namespace

std::vector<core::Candle> resample_candles(std::span<const core::Candle> candles, std::uint32_t minutes) {
  std::vector<core::Candle> out;
  // One bar per slot of 1-minute input; growing into it would copy and
  // touch fresh memory several times over on long lists.
  const std::uint32_t slot = minutes >= 1 && minutes <= 59 ? minutes : 60;
  out.reserve(candles.size() / slot + 1);
  std::pair<std::int64_t, std::int64_t> open_key{};
  for (const core::Candle& c : candles) {
    const auto key = bucket_key(c, minutes);
    if (out.empty() || key != open_key) {
      out.push_back(c);
      open_key = key;
      continue;
    }
    core::Candle& bar = out.back();
    bar.high = std::fmax(bar.high, c.high);
    bar.low = std::fmin(bar.low, c.low);
    bar.close = c.close;
    bar.tick_volume = add_present(bar.tick_volume, c.tick_volume);
    bar.volume = add_present(bar.volume, c.volume);
  }
  return out;
}

}  // namespace qz::indicators
