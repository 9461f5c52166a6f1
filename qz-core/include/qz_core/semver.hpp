#pragma once

// Semantic versions (SemVer 2.0.0): parsing and precedence, with build
// metadata compared as a last key so that no two different versions are equal.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  // MAJOR.MINOR.PATCH[-pre][+build], nothing before or after; none when the
  // text is not such a version.
  static std::optional<SemVer> parse(std::string_view text);

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace qz::core
