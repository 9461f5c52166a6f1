/*
 * Turns version text into three numbers plus lists of pre-release and build identifiers, and gives
 * such values an order. Parsing peels the text from the right, first the build part, then the
 * pre-release part, then the numbers, and one malformed piece makes the whole result nullopt.
 * Comparison goes from the numbers to the pre-release and last to the build part, so two versions
 * that differ only in build do not compare as equal.
 */
#include "qz_core/semver.hpp"

#include <algorithm>
#include <charconv>

namespace qz::core {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts "0" but not "01", and gives nullopt for a value beyond 64 bits instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// An empty text, a doubled dot or a trailing dot produces an empty part, which is_identifier turns
// down.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    if (!is_identifier(part)) return std::nullopt;
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Digit strings by value, however long (pre-release numbers have no leading
// zeros; build numbers may, and then the longer spelling sorts last).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // For an all-zero string the search gives npos; clamping it to the size leaves an empty view, so
  // "0" ranks below "1" by length.
  auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros, more digits mean a larger value, and at equal length text order is
  // numeric order. No conversion takes place, so nothing can overflow.
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta <=> tb; c != 0) return c;
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    bool na = is_digits(a[k]), nb = is_digits(b[k]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[k], b[k]);
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[k] <=> b[k];
    }
    if (c != 0) return c;
  }
  // All shared positions are equal here, so the shorter list comes first: alpha before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part must come off before the search for '-', since its identifiers may contain
  // dashes: in "1.0.0+a-b" the dash starts no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t k = 0; k < 3; ++k) {
    auto dot = k < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[k] = *n;
    text.remove_prefix(k < 2 ? dot + 1 : dot);
  }
  return v;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts below the release itself.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace qz::core
