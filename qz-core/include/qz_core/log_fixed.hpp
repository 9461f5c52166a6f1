#pragma once

// Numbers as log fields with a set number of decimals, as the bot cycle and
// the bot start write them.

#include "qz_core/log.hpp"
#include "qz_core/num_format.hpp"

#include <string>

namespace qz::core::log {

// `value` with `decimals` decimals; below 0 the shortest form that reads back
// exactly.
inline Field fixed(std::string name, double value, int decimals) {
  return {std::move(name), format_num(value, decimals, false)};
}

}  // namespace qz::core::log
