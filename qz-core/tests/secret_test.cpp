/*
 * Checks that generated secrets are well formed and differ between calls, and that comparing
 * secrets takes in the full length of both texts.
 */
#include "qz_core/secret.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace qz::core {
namespace {

TEST(RandomSecret, SixtyFourLowerCaseHexDigitsNewEachTime) {
  auto a = random_secret();
  auto b = random_secret();
  // Both results are dereferenced below, so a failed generation has to stop the test here.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST(SecretsEqual, ComparesWholeTexts) {
  struct Case {
    std::string_view given, expected;
    bool equal;
  };
  // A prefix must fail whichever side is the shorter.
  const Case cases[] = {
      {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
      {"ab", "abc", false}, {"", "abc", false},    {"", "", false},  // an empty secret matches nothing
  };
  for (const auto& c : cases) EXPECT_EQ(secrets_equal(c.given, c.expected), c.equal) << c.given << " / " << c.expected;
}

}  // namespace
}  // namespace qz::core
