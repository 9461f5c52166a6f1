#include "qz_engine/trading/interfaces.hpp"

#include "qz_core/text.hpp"

namespace qz::engine {

bool is_position_missing_error(const core::CoreError& error) {
  if (error.kind() != core::CoreError::Kind::Mt5) return false;
  const std::string text = core::ascii_lower(error.detail());
  return text.find("no position found") != std::string::npos || text.find("position not found") != std::string::npos;
}

}  // namespace qz::engine
