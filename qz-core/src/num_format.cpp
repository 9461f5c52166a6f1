/*
 * Formats a double as text with a fixed number of decimals, or without padding when precision is
 * negative, and with an optional leading plus.
 */
#include "qz_core/num_format.hpp"

#include "qz_core/json.hpp"

#include <cmath>

namespace qz::core {

std::string format_num(double value, int precision, bool plus) {
  std::string out;
  if (std::isnan(value)) return "NaN";
  if (plus && !std::signbit(value)) out += '+';
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return out;
  }
  if (precision >= 0) {
    out += fmt::format("{:.{}f}", value, precision);
    return out;
  }
  // Negative zero gets no plus, and its sign is kept.
  if (value == 0.0 && std::signbit(value)) {
    out += "-0";
    return out;
  }
  json::write_plain_number(out, value);
  // Whole values are written without a fraction ("70", not "70.0").
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}

}  // namespace qz::core
