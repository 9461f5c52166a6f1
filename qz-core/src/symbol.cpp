#include "qz_core/symbol.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qz::core {
namespace {

// Upper-case forms of the non-ASCII characters whose full upper-casing yields
// ASCII letters (ß -> SS, the ſ and ı letters, the ﬀ…ﬆ ligatures, and a few
// letters that become an ASCII letter plus a combining mark). Every other
// non-ASCII character upper-cases to non-ASCII text, which can never match an
// ASCII code, so it is kept as it is.
std::string_view special_upper(char32_t c) {
  switch (c) {
    case U'\u00DF': return "SS";
    case U'\u0131': return "I";
    case U'\u017F': return "S";
    case U'\u0149': return "\u02BCN";
    case U'\u01F0': return "J\u030C";
    case U'\u1E96': return "H\u0331";
    case U'\u1E97': return "T\u0308";
    case U'\u1E98': return "W\u030A";
    case U'\u1E99': return "Y\u030A";
    case U'\u1E9A': return "A\u02BE";
    case U'\uFB00': return "FF";
    case U'\uFB01': return "FI";
    case U'\uFB02': return "FL";
    case U'\uFB03': return "FFI";
    case U'\uFB04': return "FFL";
    case U'\uFB05': return "ST";
    case U'\uFB06': return "ST";
    default: return {};
  }
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0
// when the bytes there are not one.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  std::size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

std::string upper(std::string_view symbol) {
  std::string out;
  out.reserve(symbol.size());
  for (std::size_t i = 0; i < symbol.size();) {
    char ch = symbol[i];
    if (static_cast<std::uint8_t>(ch) < 0x80) {
      out += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t len = decode_utf8(symbol, i, c);
    if (len == 0) {
      out += ch;  // a stray byte stays non-ASCII and matches nothing
      ++i;
      continue;
    }
    std::string_view special = special_upper(c);
    if (special.empty()) {
      out.append(symbol.substr(i, len));
    } else {
      out.append(special);
    }
    i += len;
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> codes) {
  for (auto code : codes) {
    if (text.find(code) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

double pip_size(std::string_view symbol) {
  const std::string s = upper(symbol);
  if (contains_any(s, {"XAU"})) return 0.1;
  if (contains_any(s, {"XAG"})) return 0.1;
  if (contains_any(s, {"BTC"})) return 1.0;
  if (contains_any(s, {"ETH"})) return 0.1;
  if (contains_any(s, {"LTC", "BCH", "XRP", "ADA", "JPY"})) return 0.01;
  if (contains_any(s, {"SEK", "NOK", "HUF", "CZK", "MXN", "ZAR", "THB", "TWD", "KRW", "IDR", "INR", "CLP", "COP",
                       "PKR", "ISK"})) {
    return 0.001;
  }
  return 0.0001;
}

double pip_value_per_lot(std::string_view symbol) {
  const std::string s = upper(symbol);
  if (contains_any(s, {"XAU"})) return 10.0;
  if (contains_any(s, {"XAG"})) return 10.0;
  if (contains_any(s, {"JPY"})) return 6.6;
  return 10.0;
}

double contract_size(std::string_view symbol) {
  const std::string s = upper(symbol);
  if (contains_any(s, {"XAU", "XAG", "XPT", "XPD"})) return 100.0;
  if (contains_any(s, {"US30", "US500", "NAS100", "US2000", "UK100", "DE40", "GER40", "JP225", "JPN225", "AU200"})) {
    return 1.0;
  }
  if (contains_any(s, {"BTC", "ETH", "LTC", "XRP"})) return 1.0;
  if (contains_any(s, {"XTI", "XBR", "XNG"})) return 100.0;
  return 100000.0;
}

}  // namespace qz::core
