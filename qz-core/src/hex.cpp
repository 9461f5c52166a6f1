#include "qz_core/hex.hpp"

#include <fmt/format.h>

namespace qz::core {

namespace {

// The character as it is quoted in the error text; anything not printable
// ASCII as an escape, so that the text stays readable and valid UTF-8.
std::string quoted(char ch) {
  auto c = static_cast<unsigned char>(ch);
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\0': return "'\\0'";
    default:
      if (c < 0x20 || c >= 0x7F) return fmt::format("'\\u{{{:x}}}'", c);
      return fmt::format("'{}'", ch);
  }
}

}  // namespace

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected("Odd number of digits");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    if (hi < 0) return std::unexpected(fmt::format("Invalid character {} at position {}", quoted(text[i]), i));
    int lo = hex_digit_value(text[i + 1]);
    if (lo < 0) return std::unexpected(fmt::format("Invalid character {} at position {}", quoted(text[i + 1]), i + 1));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace qz::core
