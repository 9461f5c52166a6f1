/*
 * Checks how ea_error_reason turns an expert advisor's free error text into a reason code that
 * callers can branch on, with None for text it does not recognise.
 */
#include "qz_bridge/request_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::bridge {
namespace {

using Reason = core::CoreError::Reason;

// Near misses matter as much as matches. Position texts match in any letter case, but "Not enough
// money" with a capital does not. "Unknown action" counts at the start of the text, not after
// "Close failed:". Ticket 10019 still gives PositionMissing, although that number elsewhere means
// NotEnoughMoney.
TEST(ExpertAdvisorErrorReason, Table) {
  struct Case {
    std::string text;
    Reason reason;
  };
  const std::vector<Case> cases = {
      {"No position found for ticket 5 / symbol EURUSD", Reason::PositionMissing},
      {"No position found for ticket 5", Reason::PositionMissing},
      {"close failed: POSITION NOT FOUND", Reason::PositionMissing},
      {"Position not found for ticket 123", Reason::PositionMissing},
      {"position was not found", Reason::None},
      {"Unknown action: close_partial", Reason::UnknownAction},
      {"Unknown action: ", Reason::UnknownAction},
      {"Partial close failed: Requote (code: 10004)", Reason::None},
      {"Close failed: Unknown action (code: 1)", Reason::None},
      {"Order failed: not enough money (code: 10019)", Reason::NotEnoughMoney},
      {"Order failed: not enough money", Reason::NotEnoughMoney},
      {"Order failed: retcode 10019", Reason::NotEnoughMoney},
      {"Order failed: Not enough money", Reason::None},
      {"No position found for ticket 10019", Reason::PositionMissing},
      {"", Reason::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ea_error_reason(c.text), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace qz::bridge
