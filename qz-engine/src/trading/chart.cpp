/*
 * Converts the chart overlay and trade marker structs to JSON. The two public to_json functions
 * build the outer object, hand each vector to list with the converter for its element type, and
 * pass the result through json::sorted. The key names are written out here by hand, so a renamed
 * struct field does not change the output, and a new field stays out until it is added.
 */
#include "qz_engine/trading/chart.hpp"

#include <cmath>

namespace qz::engine {

namespace json = core::json;

namespace {

json::Member kv(std::string key, json::Value value) { return {std::move(key), std::move(value), {}}; }

// JSON has no notation for NaN or infinity, so such a price becomes null instead of an invalid
// number.
json::Value price(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// Absent and non-finite values both end up as null, so a reader cannot tell them apart. Lot size
// and profit go through here as well.
json::Value optional_price(const std::optional<double>& v) { return v ? price(*v) : json::Value(); }

json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

json::Value wave(const WaveLabel& w) {
  return json::Object{kv("label", w.label), kv("price", price(w.price)), kv("time", w.time),
                      kv("degree", w.degree), kv("is_high", w.is_high)};
}

json::Value fib(const FibLevel& f) {
  return json::Object{kv("label", f.label), kv("price", price(f.price)), kv("color", f.color),
                      kv("style", f.style), kv("width", static_cast<std::int64_t>(f.width))};
}

json::Value trendline(const TrendLine& t) {
  return json::Object{kv("time1", t.time1), kv("price1", price(t.price1)), kv("time2", t.time2),
                      kv("price2", price(t.price2)), kv("color", t.color),     kv("style", t.style)};
}

json::Value zone(const GoldenZone& z) {
  return json::Object{kv("price_low", price(z.price_low)), kv("price_high", price(z.price_high)),
                      kv("time_start", z.time_start), kv("time_end", z.time_end)};
}

json::Value marker(const TradeMarker& m) {
  return json::Object{kv("trade_id", m.trade_id),
                      kv("marker_type", m.marker_type),
                      kv("action", m.action),
                      kv("price", price(m.price)),
                      kv("time", m.time),
                      kv("stop_loss", optional_price(m.stop_loss)),
                      kv("take_profit", optional_price(m.take_profit)),
                      kv("profit", optional_price(m.profit)),
                      kv("reason", optional_text(m.reason)),
                      kv("strategy", optional_text(m.strategy)),
                      kv("lot_size", optional_price(m.lot_size))};
}

json::Value connector(const TradeConnector& c) {
  return json::Object{kv("trade_id", c.trade_id),         kv("entry_time", c.entry_time),
                      kv("entry_price", price(c.entry_price)), kv("exit_time", c.exit_time),
                      kv("exit_price", price(c.exit_price)),   kv("is_win", c.is_win)};
}

// An empty vector gives an empty array, not null, so readers can iterate without a check.
template <class T, class F>
json::Value list(const std::vector<T>& items, F&& one) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(one(item));
  return out;
}

}  // namespace

// The golden_zone key is written even when there is no zone; its value is then null.
json::Value to_json(const WaveOverlay& o) {
  return json::sorted(json::Object{kv("symbol", o.symbol), kv("waves", list(o.waves, wave)),
                                   kv("fib_levels", list(o.fib_levels, fib)),
                                   kv("trendlines", list(o.trendlines, trendline)),
                                   kv("golden_zone", o.golden_zone ? zone(*o.golden_zone) : json::Value())});
}

json::Value to_json(const TradeMarkers& m) {
  return json::sorted(json::Object{kv("symbol", m.symbol), kv("markers", list(m.markers, marker)),
                                   kv("connectors", list(m.connectors, connector))});
}

}  // namespace qz::engine
