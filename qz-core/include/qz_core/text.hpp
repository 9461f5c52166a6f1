#pragma once

// UTF-8 text: one decoder for everything that reads UTF-8, and the Unicode
// helpers built on it; and the ASCII-only helpers of protocol texts (header
// and level names, URLs).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qz::core {

struct Utf8Step {
  char32_t cp = 0;          // the character when valid
  std::size_t length = 0;   // valid: bytes of the character; invalid: the maximal invalid subpart (at least 1)
  bool valid = false;
  bool truncated = false;   // invalid because the text ends inside the sequence
};

// Decodes the character at s[i] (i < s.size()). Only well-formed UTF-8 is
// valid: no overlong forms, surrogates or code points above U+10FFFF.
Utf8Step decode_utf8_at(std::string_view s, std::size_t i);

// The first place where `s` is not UTF-8: its index, and the length of the
// maximal invalid subpart there (truncated when the text ends inside it).
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;
  bool truncated = false;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view s);

void append_utf8(std::string& out, char32_t cp);

// How much of a text from outside an error quotes (kExcerptBytes) and a log
// line carries at most.
inline constexpr std::size_t kExcerptBytes = 200;

// The first `max_bytes` of `text` at most, ending on a character boundary,
// then "… (N bytes)" with N = `full_bytes`, the length of what it stands for.
std::string cut_text(std::string_view text, std::size_t max_bytes, std::size_t full_bytes);

// `text` as it is when it holds at most `max_bytes`; else cut so, naming its
// own length: "abc… (1048576 bytes)".
std::string excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);

// Full Unicode upper-casing (one character may become several: "ß" gives
// "SS"); bytes that are not UTF-8 stay as they are.
std::string upper_case(std::string_view text);
// Appends the upper case of one character.
void append_upper(std::string& out, char32_t cp);
// Full Unicode lower-casing ("İ" gives "i̇"); bytes that are not UTF-8 stay.
std::string lower_case(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);

// The letters A-Z as a-z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Where `needle` first stands in `text` at or after `from`, ASCII letters
// matched without regard to case; npos when nowhere.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from = 0);

// Percent escapes ("%2F") decoded; a '%' without two hexadecimal digits after
// it stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qz::core
