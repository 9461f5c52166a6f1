#include "qz_engine/trading/interfaces.hpp"

#include <algorithm>
#include <cctype>

namespace qz::engine {

bool is_position_missing_error(const core::CoreError& error) {
  if (error.kind() != core::CoreError::Kind::Mt5) return false;
  std::string text = error.detail();
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("no position found") != std::string::npos || text.find("position not found") != std::string::npos;
}

}  // namespace qz::engine
