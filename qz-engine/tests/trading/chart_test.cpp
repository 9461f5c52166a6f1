/*
 * Checks the JSON text of the chart messages, wave overlays and trade markers, against complete
 * expected strings. Each test fills a struct, passes it through to_json and to_string, and
 * compares the whole output, so a renamed key, a changed order or a different number format fails.
 * Receivers get every key even when there is no value for it.
 */
#include "qz_engine/trading/chart.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qz::engine {
namespace {

using core::json::to_string;

// The fields are set in struct order but must come out alphabetically, inside the nested objects
// too. The unset zone stays as a null key, and whole prices keep their decimal point, as in
// 1980.0.
TEST(WaveOverlayJson, KeysSortedAtEveryLevelAndMissingZoneIsNull) {
  WaveOverlay o;
  o.symbol = "XAUUSD";
  o.waves = {{"(iv)", 2010.5, "2025.03.14 13:30:00", "minor", true}};
  o.fib_levels = {{"61.8%", 1990.25, "lime", "solid", 2}};
  o.trendlines = {{"2025.03.14 12:00:00", 1980.0, "2025.03.14 13:30:00", 2010.5, "limegreen", "solid"}};
  EXPECT_EQ(to_string(to_json(o)),
            R"j({"fib_levels":[{"color":"lime","label":"61.8%","price":1990.25,"style":"solid","width":2}],)j"
            R"j("golden_zone":null,"symbol":"XAUUSD",)j"
            R"j("trendlines":[{"color":"limegreen","price1":1980.0,"price2":2010.5,"style":"solid",)j"
            R"j("time1":"2025.03.14 12:00:00","time2":"2025.03.14 13:30:00"}],)j"
            R"j("waves":[{"degree":"minor","is_high":true,"label":"(iv)","price":2010.5,"time":"2025.03.14 13:30:00"}]})j");
}

TEST(WaveOverlayJson, GoldenZoneAndNonFinitePrices) {
  WaveOverlay o;
  o.symbol = "EURUSD";
  // JSON has no infinity or NaN, so such a price is written as null while the rest of its object
  // is kept. Lists left unset come out as [].
  o.golden_zone = GoldenZone{1.08, std::numeric_limits<double>::infinity(), "2025.01.02 00:00:00", "2025.01.03 00:00:00"};
  o.waves = {{"1", std::numeric_limits<double>::quiet_NaN(), "t", "primary", false}};
  EXPECT_EQ(to_string(to_json(o)),
            R"j({"fib_levels":[],"golden_zone":{"price_high":null,"price_low":1.08,)j"
            R"j("time_end":"2025.01.03 00:00:00","time_start":"2025.01.02 00:00:00"},)j"
            R"j("symbol":"EURUSD","trendlines":[],)j"
            R"j("waves":[{"degree":"primary","is_high":false,"label":"1","price":null,"time":"t"}]})j");
}

TEST(TradeMarkersJson, AbsentOptionalsAreNull) {
  TradeMarkers m;
  m.symbol = "EURUSD";
  TradeMarker entry;
  entry.trade_id = "0b9f2c1e-aaaa";
  entry.marker_type = "entry";
  entry.action = "buy";
  entry.price = 1.1;
  entry.time = "2025.03.14 13:30:00";
  // The take profit is set but the stop loss, profit and reason are not, so one marker shows both
  // a filled optional and the null ones.
  entry.take_profit = 1.2;
  entry.strategy = "rsi";
  entry.lot_size = 0.1;
  m.markers = {entry};
  m.connectors = {{"0b9f2c1e-aaaa", "2025.03.14 13:30:00", 1.1, "2025.03.14 15:00:00", 1.2, true}};
  EXPECT_EQ(to_string(to_json(m)),
            R"j({"connectors":[{"entry_price":1.1,"entry_time":"2025.03.14 13:30:00","exit_price":1.2,)j"
            R"j("exit_time":"2025.03.14 15:00:00","is_win":true,"trade_id":"0b9f2c1e-aaaa"}],)j"
            R"j("markers":[{"action":"buy","lot_size":0.1,"marker_type":"entry","price":1.1,"profit":null,)j"
            R"j("reason":null,"stop_loss":null,"strategy":"rsi","take_profit":1.2,"time":"2025.03.14 13:30:00",)j"
            R"j("trade_id":"0b9f2c1e-aaaa"}],"symbol":"EURUSD"})j");
}

}  // namespace
}  // namespace qz::engine
