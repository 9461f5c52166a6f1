#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::core {

// The value of a hexadecimal digit (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case hexadecimal digits per byte.
std::string encode_hex(std::span<const std::uint8_t> bytes);

// Bytes from pairs of hexadecimal digits (either case). Errors:
// "Odd number of digits", "Invalid character 'g' at position 5" (the first
// bad character, its zero-based index).
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);

}  // namespace qz::core
