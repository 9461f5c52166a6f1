#pragma once

// What a bot shows on the MetaTrader 5 chart: the wave overlay of its latest
// analysis and the markers of its trades. Times are texts "%Y.%m.%d %H:%M:%S"
// on the trade server's clock; prices are doubles.

#include "qz_core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::engine {

struct WaveLabel {
  std::string label;
  double price = 0.0;
  std::string time;
  std::string degree;  // "primary", "intermediate" or "minor"
  bool is_high = false;
  bool operator==(const WaveLabel&) const = default;
};

struct FibLevel {
  std::string label;  // "61.8%"
  double price = 0.0;
  std::string color;
  std::string style;
  std::int32_t width = 1;
  bool operator==(const FibLevel&) const = default;
};

struct TrendLine {
  std::string time1;
  double price1 = 0.0;
  std::string time2;
  double price2 = 0.0;
  std::string color;
  std::string style;
  bool operator==(const TrendLine&) const = default;
};

struct GoldenZone {
  double price_low = 0.0;
  double price_high = 0.0;
  std::string time_start;
  std::string time_end;
  bool operator==(const GoldenZone&) const = default;
};

struct WaveOverlay {
  std::string symbol;
  std::vector<WaveLabel> waves;
  std::vector<FibLevel> fib_levels;
  std::vector<TrendLine> trendlines;
  std::optional<GoldenZone> golden_zone;
  bool operator==(const WaveOverlay&) const = default;
};

struct TradeMarker {
  std::string trade_id;
  std::string marker_type;  // "entry" or "exit"
  std::string action;       // "buy" or "sell"
  double price = 0.0;
  std::string time;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  std::optional<double> profit;
  std::optional<std::string> reason;
  std::optional<std::string> strategy;
  std::optional<double> lot_size;
  bool operator==(const TradeMarker&) const = default;
};

struct TradeConnector {
  std::string trade_id;
  std::string entry_time;
  double entry_price = 0.0;
  std::string exit_time;
  double exit_price = 0.0;
  bool is_win = false;
  bool operator==(const TradeConnector&) const = default;
};

struct TradeMarkers {
  std::string symbol;
  std::vector<TradeMarker> markers;
  std::vector<TradeConnector> connectors;
  bool operator==(const TradeMarkers&) const = default;
};

// The request parameters: every object with its keys in ascending order,
// absent values and non-finite numbers as null.
core::json::Value to_json(const WaveOverlay& overlay);
core::json::Value to_json(const TradeMarkers& markers);

}  // namespace qz::engine
