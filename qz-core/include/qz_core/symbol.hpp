#pragma once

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

}  // namespace qz::core
