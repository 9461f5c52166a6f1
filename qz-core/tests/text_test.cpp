#include "qz_core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::core {
namespace {

TEST(DecodeUtf8At, WellFormedAndMaximalInvalidSubparts) {
  struct Case {
    std::string text;
    char32_t cp;
    std::size_t length;
    bool valid, truncated;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1, true, false},
      {"\xC3\xA9", 0xE9, 2, true, false},
      {"\xE2\x82\xAC", 0x20AC, 3, true, false},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, false},
      {"\x80", 0, 1, false, false},              // a lone continuation byte
      {"\xFF", 0, 1, false, false},
      {"\xC0\x80", 0, 1, false, false},          // overlong lead
      {"\xE0\x80\x80", 0, 1, false, false},      // overlong: second byte out of range
      {"\xED\xA0\x80", 0, 1, false, false},      // surrogate
      {"\xF4\x90\x80\x80", 0, 1, false, false},  // above U+10FFFF
      {"\xE2\x28\xA1", 0, 1, false, false},
      {"\xF0\x9F\x98\x41", 0, 3, false, false},  // broken after three good bytes
      {"\xE2\x82", 0, 2, false, true},           // the text ends inside it
      {"\xF0", 0, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto d = decode_utf8_at(c.text, 0);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.truncated, c.truncated);
    EXPECT_EQ(d.cp, c.cp);
  }
  // Decoding starts at the index given, not at the start of the text.
  auto d = decode_utf8_at("ab\xC3\xA9", 2);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.cp, 0xE9u);
}

TEST(FindUtf8Fault, FirstFaultWithIndexAndLength) {
  EXPECT_FALSE(find_utf8_fault(""));
  EXPECT_FALSE(find_utf8_fault("ab\xE2\x82\xAC\xF0\x9F\x98\x80"));

  auto f = find_utf8_fault("ab\xE2\x82");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, 2u);
  EXPECT_EQ(f->length, 2u);
  EXPECT_TRUE(f->truncated);

  f = find_utf8_fault("\xC3\xA9x\xF0\x9F\x41\xFF");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, 3u);
  EXPECT_EQ(f->length, 2u);
  EXPECT_FALSE(f->truncated);
}

TEST(AppendUtf8, EncodingBoundariesDecodeBack) {
  for (char32_t cp : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    append_utf8(s, cp);
    auto d = decode_utf8_at(s, 0);
    EXPECT_TRUE(d.valid) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(d.length, s.size());
    EXPECT_EQ(d.cp, cp);
  }
}

TEST(IsUnicodeSpace, SpacesAndNot) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u0085', U'\u00A0', U'\u2000', U'\u200A', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\u180E'}) {
    EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TrimSpace, BothEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
  const std::vector<Case> cases = {
      {"  a b\t\r\n", "a b"},
      {"\u3000\u00A0x\u2028", "x"},   // multi-byte spaces at both ends
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // not White_Space
      {" \t ", ""},
      {"", ""},
      {"\u00E9 ", "\u00E9"},           // a multi-byte letter before the space stays whole
  };
  for (const auto& c : cases) EXPECT_EQ(trim_space(c.in), c.out) << c.in;
}

TEST(UpperCase, FullUnicodeMapping) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"eurusd.m", "EURUSD.M"},
      {"stra\u00DFe", "STRASSE"},               // one letter becomes two
      {"\uFB01x", "FIX"},                        // ligature
      {"\u0131\u017F", "IS"},                    // dotless i and long s become ASCII
      {"\u00E9ur\u03C3", "\u00C9UR\u03A3"},
      {"\u0390", "\u0399\u0308\u0301"},          // one letter becomes three
      {"\u1FB3", "\u0391\u0399"},
      {"\u01C6", "\u01C4"},
      {"\U00010428", "\U00010400"},              // outside the basic plane
      {"\u4E2D", "\u4E2D"},                      // no case
      {"", ""},
      {"ab\xFF" "c", "AB\xFF" "C"},              // bytes that are not UTF-8 stay
      {"x\xE2\x82", "X\xE2\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_case(c.in), c.out) << "input " << testing::PrintToString(c.in);
}

TEST(LowerCase, FullUnicodeMapping) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"1H", "1h"},
      {"\u00C9UR\u03A3", "\u00E9ur\u03C3"},
      {"\u0130", "i\u0307"},                     // one letter becomes two
      {"\U00010400", "\U00010428"},
      {"AB\xFF" "C", "ab\xFF" "c"},              // bytes that are not UTF-8 stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << "input " << testing::PrintToString(c.in);
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const std::vector<Case> cases = {
      {" 5m ", "5m"},
      {"\t\u00A0\u3000x y\u2029\n", "x y"},
      {"   ", ""},
      {"", ""},
      {"a\u200B", "a\u200B"},                  // zero width space is not white space
      {" \xFF ", "\xFF"},                       // a stray byte ends the trimming
      {"x\x85", "x\x85"},                       // a lone continuation byte is not U+0085
  };
  for (const auto& c : cases) EXPECT_EQ(trim_space(c.in), c.out) << "input " << testing::PrintToString(std::string(c.in));
}

TEST(AsciiText, LowerCasingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-TYPE: X-Kavrix-Key 09 @[`{"), "content-type: x-kavrix-key 09 @[`{");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "ÉTé": only the T changes
}

TEST(AsciiText, FindWithoutCase) {
  EXPECT_EQ(find_ascii_nocase("<HTML><Head></HEAD>", "</head>"), 12u);
  EXPECT_EQ(find_ascii_nocase("<head><HEAD>", "<head>", 1), 6u);
  EXPECT_EQ(find_ascii_nocase("<head>", "<head>", 99), std::string_view::npos);
  EXPECT_EQ(find_ascii_nocase("<hea", "<head>"), std::string_view::npos);
}

// A text cut for an error or a log line: whole up to the mark, else its start
// before the character that crosses the mark, and the length it stands for.
TEST(Excerpt, CutBeforeTheCharacterAcrossTheMarkWithTheLength) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd… (5 bytes)"},
      {"ab\xC3\xA9z", 3, "ab… (5 bytes)"},
      {"a\xE2\x82\xACz", 3, "a… (5 bytes)"},
      {"\xF0\x9F\x98\x80z", 3, "… (5 bytes)"},
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80… (5 bytes)"},
      // a run of continuation bytes is no character: cut where the mark is
      {"ab\x80\x80\x80\x80\x80", 5, "ab\x80\x80\x80… (7 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.max_bytes), c.expected) << c.text;
  // A text already changed (a line with its token hidden) names the length it stood for.
  EXPECT_EQ(cut_text("abcdef", 2, 60), "ab… (60 bytes)");
}

TEST(PercentDecode, EscapesAndWhatStaysAsItIs) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"a%20b", "a b"},   {"%2f%2F", "//"},   {"%41", "A"},       {"%4", "%4"},   {"%", "%"},
      {"%zz%4g", "%zz%4g"}, {"100%", "100%"}, {"%%41", "%A"},     {"%00", std::string_view("\0", 1)},
      {"plain", "plain"}, {"", ""},           {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qz::core
