#include "qz_bridge/request_error.hpp"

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
    case RequestFailure::Internal: return "Internal";
  }
  return "?";
}

}  // namespace qz::bridge
