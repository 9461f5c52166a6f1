#pragma once

// Why a request to an expert advisor failed. Callers branch on the reason;
// the error itself (a CoreError) carries the text users and logs see, and
// passes on as a plain CoreError wherever one is expected.

#include "qz_core/error.hpp"
#include "qz_core/json.hpp"

#include <expected>
#include <string_view>

namespace qz::bridge {

enum class RequestFailure {
  NoExpertAdvisor,     // nothing in the pool to send to
  WrongThread,         // the blocking call made on the bridge's own thread
  BadParams,           // the parameters could not be written
  SendClosed,          // the connection closed before the line went out
  TimedOut,            // no answer before the deadline
  Cancelled,           // another sender took over the request's id
  ConnectionsLost,     // the last expert advisor left while the request waited
  ShuttingDown,        // the bridge stopped while the request waited
  ExpertAdvisorError,  // the expert advisor answered with an error text
  UnexplainedError,    // the expert advisor answered a failure without a text
  ReplyTooLarge,       // the reply was refused: read as a tree it would pass the memory bound
  Internal,            // the request failed inside the bridge
};

std::string_view failure_name(RequestFailure reason);  // "TimedOut", ...

// What an expert advisor's error text tells a caller: the only place that
// reads those texts, so that everyone else branches on the reason.
core::CoreError::Reason ea_error_reason(std::string_view text);

class RequestError : public core::CoreError {
public:
  RequestError(RequestFailure reason, core::CoreError error) : core::CoreError(std::move(error)), reason_(reason) {}
  RequestFailure reason() const { return reason_; }

private:
  RequestFailure reason_;
};

using RequestResult = std::expected<core::json::Value, RequestError>;

}  // namespace qz::bridge
