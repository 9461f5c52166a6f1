/*
 * Makes short texts for logs and messages out of received lines, peer texts and durations. A line
 * first loses the bridge token wherever it occurs, then the values after "token" keys, and is cut
 * only afterwards, because a token cut in half would no longer match the search.
 */
#include "line_text.hpp"

#include "qz_core/text.hpp"

namespace qz::bridge::detail {

namespace {

constexpr std::string_view kRedacted = "<redacted>";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replaces the value after each "token" key; the line need not be valid JSON.
// Stops once the text is longer than `enough`: what follows is cut anyway.
std::string redact_token_members(std::string_view s, std::size_t enough) {
  constexpr std::string_view key = R"("token")";
  std::string out;
  out.reserve(std::min(s.size(), enough));
  std::size_t i = 0;
  while (i < s.size() && out.size() <= enough) {
    std::size_t at = s.find(key, i);
    if (at == std::string_view::npos) break;
    std::size_t j = at + key.size();
    while (j < s.size() && is_blank(s[j])) ++j;
    if (j >= s.size() || s[j] != ':') {
      out.append(s.substr(i, at + key.size() - i));
      i = at + key.size();
      continue;
    }
    ++j;
    while (j < s.size() && is_blank(s[j])) ++j;
    out.append(s.substr(i, j - i));
    if (j < s.size() && s[j] == '"') {
      // A backslash skips the character after it too, so an escaped quote does not end the value.
      // Without a closing quote the rest of the text is dropped.
      std::size_t k = j + 1;
      while (k < s.size() && s[k] != '"') k += s[k] == '\\' ? 2 : 1;
      out += '"';
      out += kRedacted;
      out += '"';
      i = k < s.size() ? k + 1 : s.size();
    } else {
      std::size_t k = j;
      while (k < s.size() && s[k] != ',' && s[k] != '}' && s[k] != ']') ++k;
      if (k > j) out += kRedacted;
      i = k;
    }
  }
  // Takes one byte more than the room left, which tells the caller that a cut is due: with enough
  // at 256 and 250 bytes out, up to 7 follow.
  if (const std::size_t left = enough - std::min(enough, out.size()); out.size() <= enough) {
    out.append(s.substr(std::min(i, s.size()), left < s.size() ? left + 1 : s.size()));
  }
  return out;
}

}  // namespace

std::string loggable_line(std::string_view line, std::string_view token, std::size_t max_bytes) {
  std::string text;
  // An empty token would be found at each position without moving i on, and the loop below would
  // not end.
  if (token.empty()) {
    text = line;
  } else {
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t at = line.find(token, i);
      if (at == std::string_view::npos) break;
      text.append(line.substr(i, at - i));
      text += kRedacted;
      i = at + token.size();
    }
    text.append(line.substr(std::min(i, line.size())));
  }
  text = redact_token_members(text, max_bytes);
  if (text.size() <= max_bytes) return text;
  return core::cut_text(text, max_bytes, line.size());
}

std::string loggable_text(std::string_view text, std::size_t max_bytes) { return core::excerpt(text, max_bytes); }

std::string duration_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string frac = std::to_string(ms % 1000);
  // 1050 ms leaves 50, padded to "050" and trimmed to "05", which gives "1.05s".
  frac.insert(0, 3 - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return std::to_string(ms / 1000) + "." + frac + "s";
}

}  // namespace qz::bridge::detail
