#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qz::core {

// Bytes from pairs of hexadecimal digits (either case). Errors:
// "Odd number of digits", "Invalid character 'g' at position 5" (the first
// bad character, its zero-based index).
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);

}  // namespace qz::core
