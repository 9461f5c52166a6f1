#pragma once

#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace qz::engine::test_support {

// An RFC 3339 text as an instant; a text that does not read fails the test.
inline core::Timestamp at(std::string_view text) {
  auto t = core::parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(core::Timestamp{});
}

}  // namespace qz::engine::test_support
