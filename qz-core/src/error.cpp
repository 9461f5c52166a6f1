/*
 * Turns an error into display text by putting a fixed prefix for its kind before the detail, as in
 * "Database error: " followed by the message.
 */
#include "qz_core/error.hpp"

namespace qz::core {

std::string_view CoreError::kind_text(Kind kind) {
  switch (kind) {
    case Kind::InsufficientData: return "Insufficient data: ";
    case Kind::Calculation: return "Calculation failed: ";
    case Kind::Connection: return "Connection error: ";
    case Kind::Database: return "Database error: ";
    case Kind::InvalidConfig: return "Invalid config: ";
    case Kind::Mt5: return "MT5 error: ";
    case Kind::Plugin: return "Plugin error: ";
    case Kind::Io: return "IO error: ";
    case Kind::Serialization: return "Serialization error: ";
  }
  // For a value that matches no enumerator; to_string then gives the detail alone.
  return "";
}

std::string CoreError::to_string() const {
  std::string out(kind_text(kind_));
  out += detail_;
  return out;
}

}  // namespace qz::core
