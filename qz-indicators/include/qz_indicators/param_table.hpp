#pragma once

// A strategy's parameters said once: a table of {key, the value the
// registry offers, the value a direct call falls back to}. default_params
// builds its map from the table and analyze reads each key through its row.
// The table is named after its file: a folder's files compile as one unit.
//
//   constexpr ParamTable kRsiParams{{{"period", 14}, {"overbought", 70}, {"oversold", 30}}};
//   core::ParamMap RsiStrategy::default_params() const { return defaults_of(kRsiParams); }
//   ...
//   const std::size_t period = count_param(params, kRsiParams["period"]);

#include "qz_core/strategy.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace qz::indicators {

// The fallback is the registry's value but for a few parameters whose
// direct-call behaviour differs on purpose.
struct ParamSpec {
  std::string_view key;
  double value = 0.0;
  double fallback = 0.0;

  constexpr ParamSpec() = default;
  constexpr ParamSpec(std::string_view k, double v) : key(k), value(v), fallback(v) {}
  constexpr ParamSpec(std::string_view k, double v, double f) : key(k), value(v), fallback(f) {}
};

// Rows are looked up by key while compiling, so a read of a key the table
// lacks does not build.
template <std::size_t N>
struct ParamTable {
  ParamSpec rows[N];

  consteval const ParamSpec& operator[](std::string_view key) const {
    for (const ParamSpec& row : rows)
      if (row.key == key) return row;
    throw "no such parameter in the table";
  }
};

#if defined(__clang__) && __clang_major__ < 17
// Clang before 17 does not deduce an aggregate's array bound by itself.
template <std::size_t N>
ParamTable(const ParamSpec (&)[N]) -> ParamTable<N>;
#endif

// The rows of a shared table followed by a strategy's own.
template <std::size_t A, std::size_t B>
consteval ParamTable<A + B> operator+(const ParamTable<A>& a, const ParamTable<B>& b) {
  ParamTable<A + B> out;
  for (std::size_t i = 0; i < A; ++i) out.rows[i] = a.rows[i];
  for (std::size_t i = 0; i < B; ++i) out.rows[A + i] = b.rows[i];
  return out;
}

// The registry's map.
template <std::size_t N>
core::ParamMap defaults_of(const ParamTable<N>& table) {
  core::ParamMap out;
  for (const ParamSpec& row : table.rows) out.emplace(std::string(row.key), row.value);
  return out;
}

// The map's value for the row's key, else the row's fallback.
inline double param(const ParamMap& params, const ParamSpec& row) { return param(params, row.key, row.fallback); }
inline std::size_t count_param(const ParamMap& params, const ParamSpec& row) {
  return count_param(params, row.key, row.fallback);
}
inline bool flag_param(const ParamMap& params, const ParamSpec& row) {
  return flag_param(params, row.key, row.fallback);
}

}  // namespace qz::indicators
