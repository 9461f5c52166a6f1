#pragma once

#include <string>
#include <string_view>

// Classification of a trading symbol by the codes its name contains. There is
// no symbol table: a broker's variant such as "GER40.cash" is recognised by
// substring, after upper-casing, the first matching code deciding.
namespace qz::core {

// Price distance of one pip.
double pip_size(std::string_view symbol);
// Account-currency value of one pip for one lot.
double pip_value_per_lot(std::string_view symbol);
// Units of the instrument in one lot.
double contract_size(std::string_view symbol);

// One symbol classified once, for callers that ask many times: its
// upper-cased name and what the three functions above give for it.
struct SymbolClass {
  std::string name;   // as given
  std::string upper;  // upper-cased with the full Unicode table
  double pip_size = 0.0;
  double pip_value_per_lot = 0.0;
  double contract_size = 0.0;

  // Whether the upper-cased name contains `code`.
  bool has(std::string_view code) const { return upper.find(code) != std::string::npos; }
};

SymbolClass classify_symbol(std::string_view symbol);

}  // namespace qz::core
