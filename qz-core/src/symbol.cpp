/*
 * Derives pip size, pip value per lot and contract size from a symbol's name alone. Names are
 * upper-cased first, and then fixed rules look for codes anywhere in the text, the first match
 * deciding.
 */
#include "qz_core/symbol.hpp"
#include "qz_core/text.hpp"

#include <initializer_list>
#include <string>

namespace qz::core {
namespace {

// A match may start anywhere, so prefixes and suffixes around a symbol do no harm.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> codes) {
  for (auto code : codes) {
    if (text.find(code) != std::string_view::npos) return true;
  }
  return false;
}

// Each rule over the upper-cased name.
double pip_size_of_upper(std::string_view s) {
  // Order matters when a name holds two codes: XAUJPY gets 0.1 here and never reaches the JPY rule
  // with 0.01.
  if (contains_any(s, {"XAU"})) return 0.1;
  if (contains_any(s, {"XAG"})) return 0.1;
  if (contains_any(s, {"BTC"})) return 1.0;
  if (contains_any(s, {"ETH"})) return 0.1;
  if (contains_any(s, {"LTC", "BCH", "XRP", "ADA", "JPY"})) return 0.01;
  if (contains_any(s, {"SEK", "NOK", "HUF", "CZK", "MXN", "ZAR", "THB", "TWD", "KRW", "IDR", "INR", "CLP", "COP",
                       "PKR", "ISK"})) {
    return 0.001;
  }
  // The default also covers unknown and empty names.
  return 0.0001;
}

double pip_value_of_upper(std::string_view s) {
  if (contains_any(s, {"XAU"})) return 10.0;
  if (contains_any(s, {"XAG"})) return 10.0;
  // A fixed figure, not worked out from a current rate.
  if (contains_any(s, {"JPY"})) return 6.6;
  return 10.0;
}

double contract_size_of_upper(std::string_view s) {
  if (contains_any(s, {"XAU", "XAG", "XPT", "XPD"})) return 100.0;
  if (contains_any(s, {"US30", "US500", "NAS100", "US2000", "UK100", "DE40", "GER40", "JP225", "JPN225", "AU200"})) {
    return 1.0;
  }
  if (contains_any(s, {"BTC", "ETH", "LTC", "XRP"})) return 1.0;
  if (contains_any(s, {"XTI", "XBR", "XNG"})) return 100.0;
  return 100000.0;
}

}  // namespace

double pip_size(std::string_view symbol) { return pip_size_of_upper(upper_case(symbol)); }

double pip_value_per_lot(std::string_view symbol) { return pip_value_of_upper(upper_case(symbol)); }

double contract_size(std::string_view symbol) { return contract_size_of_upper(upper_case(symbol)); }

// Upper-cases once for all three rules; name keeps the caller's spelling. For "btcusd" the results
// are 1.0, 10.0 and 1.0.
SymbolClass classify_symbol(std::string_view symbol) {
  SymbolClass c;
  c.name = std::string(symbol);
  c.upper = upper_case(symbol);
  c.pip_size = pip_size_of_upper(c.upper);
  c.pip_value_per_lot = pip_value_of_upper(c.upper);
  c.contract_size = contract_size_of_upper(c.upper);
  return c;
}

}  // namespace qz::core
