#pragma once

// Doubles inside message texts (strategy reasons, gate messages, log lines).
// Wrap the value with num() and write the placeholder as the message gives it:
//   "{}"     shortest form that reads back exactly, never an exponent, no
//            fraction for whole values (70.0 -> "70", 0.5 -> "0.5");
//   "{:.2}"  rounded to that many decimals ("{:.0}" -> "30", no point);
//   "{:+.2}" the same with the sign always written.
// Not-a-number is written "NaN" and infinity "inf". Counts are formatted by
// fmt directly ("{}").

#include <fmt/format.h>

#include <string>

namespace qz::core {

struct Num {
  double value;
};

inline Num num(double value) { return Num{value}; }

// precision < 0 is the plain "{}" form.
std::string format_num(double value, int precision, bool plus);

}  // namespace qz::core

template <>
struct fmt::formatter<qz::core::Num> {
  int precision = -1;
  bool plus = false;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '+') {
      plus = true;
      ++it;
    }
    if (it != ctx.end() && *it == '.') {
      ++it;
      int p = 0;
      bool digits = false;
      while (it != ctx.end() && *it >= '0' && *it <= '9') {
        p = p * 10 + (*it - '0');
        digits = true;
        ++it;
      }
      if (!digits) throw fmt::format_error("missing precision");
      precision = p;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("unsupported number format");
    return it;
  }

  auto format(const qz::core::Num& n, fmt::format_context& ctx) const {
    std::string text = qz::core::format_num(n.value, precision, plus);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
