/*
 * Gives each request failure a fixed name for text output and reads the free text of an expert
 * advisor's error for a cause that code can branch on.
 */
#include "qz_bridge/request_error.hpp"

#include "qz_core/text.hpp"

namespace qz::bridge {

std::string_view failure_name(RequestFailure reason) {
  switch (reason) {
    case RequestFailure::NoExpertAdvisor: return "NoExpertAdvisor";
    case RequestFailure::WrongThread: return "WrongThread";
    case RequestFailure::BadParams: return "BadParams";
    case RequestFailure::SendClosed: return "SendClosed";
    case RequestFailure::TimedOut: return "TimedOut";
    case RequestFailure::Cancelled: return "Cancelled";
    case RequestFailure::ConnectionsLost: return "ConnectionsLost";
    case RequestFailure::ShuttingDown: return "ShuttingDown";
    case RequestFailure::ExpertAdvisorError: return "ExpertAdvisorError";
    case RequestFailure::UnexplainedError: return "UnexplainedError";
    case RequestFailure::ReplyTooLarge: return "ReplyTooLarge";
    case RequestFailure::Internal: return "Internal";
  }
  // The switch has no default, so compilers can warn when a new enumerator lacks a case; only a
  // value outside the list gets here.
  return "?";
}

// The first match wins. "Unknown action" must open the text, the other phrases may stand anywhere,
// and the position phrases match in any case: "Close failed: Position Not Found" gives
// PositionMissing.
core::CoreError::Reason ea_error_reason(std::string_view text) {
  using Reason = core::CoreError::Reason;
  if (text.starts_with("Unknown action")) return Reason::UnknownAction;
  const std::string lower = core::ascii_lower(text);
  if (lower.find("no position found") != std::string::npos || lower.find("position not found") != std::string::npos) {
    return Reason::PositionMissing;
  }
  if (text.find("not enough money") != std::string_view::npos || text.find("10019") != std::string_view::npos) {
    return Reason::NotEnoughMoney;
  }
  return Reason::None;
}

}  // namespace qz::bridge
