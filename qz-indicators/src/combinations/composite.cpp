/*
 * Evaluates a composite row against a candle series. After the candle minimum is met, the row's
 * three members are called in their listed order, each with a parameter map built for its
 * MemberMap mode, and the signals go to aggregate_votes under the row's name. The row itself is
 * only read, so one row can serve repeated calls.
 */
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/toolkit.hpp"

#include <limits>
#include <string>

namespace qz::indicators {

namespace {

double composite_default(const CompositeRow& row, std::string_view key) {
  for (const auto& [name, value] : row.defaults) {
    if (name == key) return value;
  }
  // Every entry names one of the row's defaults (the table test holds it to that).
  return std::numeric_limits<double>::quiet_NaN();
}

ParamMap member_params(const CompositeRow& row, const CompositeMember& member, const ParamMap& params) {
  // Fresh starts empty, so the member sees nothing but the entries; the other modes start from the
  // member's own defaults, which entries then overwrite.
  ParamMap map = member.map == MemberMap::Fresh ? ParamMap{} : member.own_defaults();
  for (const MapEntry& e : member.entries) {
    // The caller's value comes first and the row's default is the fallback.
    const double value = e.from.empty() ? e.fixed : param(params, e.from, composite_default(row, e.from));
    map.insert_or_assign(std::string(e.key), value);
  }
  return map;
}

}  // namespace

Signal analyze_composite(const CompositeRow& row, std::span<const Candle> candles, const ParamMap& params) {
  if (candles.size() < row.minimum) {
    return invalid("{} requires at least {} candles, got {}", row.name, row.minimum, candles.size());
  }
  std::array<Signal, 3> results;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CompositeMember& member = row.members[i];
    // PassThrough hands over the caller's map as it is, without filling in the row's defaults.
    results[i] = member.map == MemberMap::PassThrough ? member.call(candles, params)
                                                      : member.call(candles, member_params(row, member, params));
  }
  return aggregate_votes(row.name, results);
}

ParamMap composite_defaults(const CompositeRow& row) {
  ParamMap map;
  // On a repeated name emplace keeps the first value, the same one composite_default finds.
  for (const auto& [name, value] : row.defaults) map.emplace(name, value);
  return map;
}

}  // namespace qz::indicators
