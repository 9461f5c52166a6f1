/*
 * Pins the wording of each error kind and checks that QZ_TRY hands on either a value or an error.
 */
#include "qz_core/error.hpp"

#include <gtest/gtest.h>

using qz::core::CoreError;

TEST(CoreError, DisplayTextIsKindTextThenDetail) {
  struct Row {
    CoreError error;
    const char* text;
  } rows[] = {
      {CoreError::insufficient_data("need 14"), "Insufficient data: need 14"},
      {CoreError::calculation("x"), "Calculation failed: x"},
      {CoreError::connection("no EA connected"), "Connection error: no EA connected"},
      {CoreError::database("locked"), "Database error: locked"},
      {CoreError::invalid_config("bad"), "Invalid config: bad"},
      {CoreError::mt5("request req_1 timed out"), "MT5 error: request req_1 timed out"},
      {CoreError::plugin("p"), "Plugin error: p"},
      {CoreError::io("No such file or directory"), "IO error: No such file or directory"},
      {CoreError::serialization("EOF while parsing"), "Serialization error: EOF while parsing"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.to_string(), row.text);
}

namespace {
std::expected<int, CoreError> half(int v) {
  if (v % 2) return std::unexpected(CoreError::calculation("odd"));
  return v / 2;
}
// QZ_TRY yields the value on success and otherwise returns the error from quarter itself, so the
// second half() runs only if the first succeeded.
std::expected<int, CoreError> quarter(int v) {
  int h = QZ_TRY(half(v));
  return QZ_TRY(half(h));
}
}  // namespace

TEST(CoreError, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 halves to 3, and 3 is odd, so the error comes from the second step. With 8 the steps give 4
  // and then 2.
  EXPECT_EQ(quarter(6).error().to_string(), "Calculation failed: odd");
}
