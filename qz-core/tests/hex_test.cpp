/*
 * Checks hex decoding, its error texts, the value of single digits, and that encoding gives lower
 * case that decodes to the same bytes.
 */
#include "qz_core/hex.hpp"

#include <gtest/gtest.h>

using qz::core::decode_hex;

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(decode_hex("00ff7Fa0").value(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F, 0xA0}));
  EXPECT_TRUE(decode_hex("").value().empty());
}

TEST(Hex, ErrorsOddLengthFirstThenFirstBadCharacter) {
  // Length is checked before content, so "zzz" is reported as odd although 'z' is no digit either.
  // Positions count bytes from 0: the two-byte "é" fails at its first byte, c3.
  struct Row {
    std::string text;
    const char* error;
  } rows[] = {
      {"abc", "Odd number of digits"},
      {"zzz", "Odd number of digits"},
      {"abcdeg", "Invalid character 'g' at position 5"},
      {"g0", "Invalid character 'g' at position 0"},
      {"0 ", "Invalid character ' ' at position 1"},
      {"0'", "Invalid character '\\'' at position 1"},
      {std::string("0\n"), "Invalid character '\\n' at position 1"},
      {std::string("0\x01"), "Invalid character '\\u{1}' at position 1"},
      {"\xC3\xA9", "Invalid character '\\u{c3}' at position 0"},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_hex(row.text).error(), row.error) << row.text;
}

TEST(Hex, DigitValuesAndEncoding) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(qz::core::hex_digit_value(digits[i]), values[i]) << digits[i];
  // Takes the characters just outside each digit range, such as '/' before '0' and ':' after '9'.
  // The length 9 is given because the text contains a null character, which would otherwise end
  // it.
  for (char c : std::string_view("gG/:@`\0 x", 9)) EXPECT_EQ(qz::core::hex_digit_value(c), -1) << int(c);

  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(qz::core::encode_hex(bytes), "000fa0ff");
  EXPECT_EQ(decode_hex(qz::core::encode_hex(bytes)).value(), bytes);
  EXPECT_EQ(qz::core::encode_hex({}), "");
}
