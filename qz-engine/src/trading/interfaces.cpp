/*
 * Picks out the Mt5 error with reason PositionMissing, which lets callers finalise a vanished
 * position.
 */
#include "qz_engine/trading/interfaces.hpp"

namespace qz::engine {

bool is_position_missing_error(const core::CoreError& error) {
  return error.kind() == core::CoreError::Kind::Mt5 && error.reason() == core::CoreError::Reason::PositionMissing;
}

}  // namespace qz::engine
