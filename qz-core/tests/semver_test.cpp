/*
 * Checks the parsing of version texts and the total order of the parsed values. The order test
 * parses its inputs too, so a parsing failure shows up there as well.
 */
#include "qz_core/semver.hpp"

#include <gtest/gtest.h>

using qz::core::SemVer;

TEST(SemVer, ParsesTheThreeNumbersAndBothSuffixes) {
  // The first hyphen opens the pre-release part and later ones belong to identifiers, so rc.1-x.0
  // splits at its dots into rc, 1-x and 0.
  auto v = SemVer::parse("1.20.300-rc.1-x.0+build.007").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 300u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1-x", "0"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(SemVer::parse("18446744073709551615.0.0").value().major, 18446744073709551615u);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // The number 18446744073709551616 is one above the largest unsigned 64-bit value and must be
  // refused, not wrapped to 0.
  for (const char* bad : {"", "v0.1.0", "0.1", "0.1.0.0", "01.1.0", "0.01.0", "0.1.00", "0.1.0 ", " 0.1.0", "0.1.0-",
                          "0.1.0+", "0.1.0-rc..1", "0.1.0-01", "0.1.0-rc_1", "0.1.0+b+c", "1.-1.0", "a.b.c",
                          "18446744073709551616.0.0", "0.1.0-é"}) {
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  }
  // Leading zeros are fine in build metadata and in alphanumeric identifiers.
  for (const char* good : {"0.1.0+001", "0.1.0-0a", "0.1.0--", "0.0.0"}) {
    EXPECT_TRUE(SemVer::parse(good).has_value()) << good;
  }
}

TEST(SemVer, PrecedenceWithBuildMetadataLast) {
  // Each version is below the next.
  const char* ordered[] = {
      "0.0.9",          "0.1.0-alpha",   "0.1.0-alpha.1",  "0.1.0-alpha.beta", "0.1.0-beta",
      "0.1.0-beta.2",   "0.1.0-beta.11", "0.1.0-rc.1",     "0.1.0",            "0.1.0+7",
      "0.1.0+7.1",      "0.1.0+07.1",    "0.1.0+8",        "0.1.0+10",         "0.1.0+a",
      "0.1.1",          "0.2.0",         "0.10.0",         "1.0.0-1",          "1.0.0-99999999999999999999",
      "1.0.0-a",        "1.0.0",
  };
  // Comparing every pair both ways, and each version with itself, also catches an order that is
  // not symmetric. Numeric identifiers compare by value, so beta.2 is below beta.11, and 07 ranks
  // just above 7.
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      auto a = SemVer::parse(ordered[i]).value();
      auto b = SemVer::parse(ordered[j]).value();
      EXPECT_EQ(a <=> b, i <=> j) << ordered[i] << " vs " << ordered[j];
    }
  }
}
