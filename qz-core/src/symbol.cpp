#include "qz_core/symbol.hpp"
#include "qz_core/text.hpp"

#include <initializer_list>
#include <string>

namespace qz::core {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> codes) {
  for (auto code : codes) {
    if (text.find(code) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

double pip_size(std::string_view symbol) {
  const std::string s = upper_case(symbol);
  if (contains_any(s, {"XAU"})) return 0.1;
  if (contains_any(s, {"XAG"})) return 0.1;
  if (contains_any(s, {"BTC"})) return 1.0;
  if (contains_any(s, {"ETH"})) return 0.1;
  if (contains_any(s, {"LTC", "BCH", "XRP", "ADA", "JPY"})) return 0.01;
  if (contains_any(s, {"SEK", "NOK", "HUF", "CZK", "MXN", "ZAR", "THB", "TWD", "KRW", "IDR", "INR", "CLP", "COP",
                       "PKR", "ISK"})) {
    return 0.001;
  }
  return 0.0001;
}

double pip_value_per_lot(std::string_view symbol) {
  const std::string s = upper_case(symbol);
  if (contains_any(s, {"XAU"})) return 10.0;
  if (contains_any(s, {"XAG"})) return 10.0;
  if (contains_any(s, {"JPY"})) return 6.6;
  return 10.0;
}

double contract_size(std::string_view symbol) {
  const std::string s = upper_case(symbol);
  if (contains_any(s, {"XAU", "XAG", "XPT", "XPD"})) return 100.0;
  if (contains_any(s, {"US30", "US500", "NAS100", "US2000", "UK100", "DE40", "GER40", "JP225", "JPN225", "AU200"})) {
    return 1.0;
  }
  if (contains_any(s, {"BTC", "ETH", "LTC", "XRP"})) return 1.0;
  if (contains_any(s, {"XTI", "XBR", "XNG"})) return 100.0;
  return 100000.0;
}

}  // namespace qz::core
