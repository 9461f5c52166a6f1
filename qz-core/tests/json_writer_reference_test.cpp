// The writer against a plain reference of the same forms, written the slow,
// obvious way (one value at a time into a growing string): the same bytes
// for random doubles of every magnitude, for strings of every byte, and for
// the 100,000 candles the JSON benchmark writes.

#include "qz_core/json.hpp"
#include "qz_core/text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace qz::core::json {
namespace {

// Takes the shortest round-trip digits of |v| from to_chars in scientific form, then places the
// point by hand. 1234.5 gives "1.2345e+03", so digits is "12345" and e is 3, and the fixed form
// cuts after four digits: "1234.5".
std::string reference_number(double v, bool plain) {
  if (!std::isfinite(v)) return "null";
  std::string out;
  // The plain form drops the sign of a negative zero, while the other form keeps it: -0.0 is "0.0"
  // when plain and "-0.0" otherwise.
  if (plain ? std::signbit(v) && v != 0.0 : std::signbit(v)) out += '-';
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e_at; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int e = std::stoi(sci.substr(e_at + 1));
  // Outside the plain form, fixed notation holds for decimal exponents -5 to 15. 1e-5 is "0.00001"
  // but 9.999999999999999e-6 has e = -6 and goes to the exponent form, as does 1e16.
  if (plain || (e >= -5 && e <= 15)) {
    if (e < 0) return out + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(e) + 1;
    // A whole number is padded with zeros up to the point and still ends in ".0". 1e15 has one
    // digit and whole = 16, so 15 zeros follow the 1.
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  return out + "e" + (e < 0 ? "-" : "+") + std::to_string(std::abs(e));
}

// Escapes ASCII one byte at a time and hands the rest to decode_utf8_at. A valid sequence is
// copied unchanged, and an invalid one becomes a single U+FFFD for the d.length bytes it covers.
std::string reference_string(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* named[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             "\\b",   "\\t",   "\\n",   nullptr, "\\f",   "\\r"};
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c < 14 && named[c]) out += named[c];
      else if (c < 0x20) out += std::string("\\u00") + "0123456789abcdef"[c >> 4] + "0123456789abcdef"[c & 0xF];
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const auto d = decode_utf8_at(s, i);
    out += d.valid ? std::string(s.substr(i, d.length)) : std::string("\xEF\xBF\xBD");
    i += d.length;
  }
  return out + "\"";
}

TEST(JsonWriterReference, NumbersOfEveryMagnitude) {
  std::mt19937_64 rng(57);
  // The fixed list sits on both sides of the switches between notations, and adds the signed
  // zeros, the limits of double and the non-finite values that become null.
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1e-6, 9.999999999999999e-6, 1e15, 1e16,
                                9007199254740993.0, 123456789012345.67, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(), std::nan("")};
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(rng()));  // every exponent
  // Every binary exponent's edges, the subnormals' smallest steps, and whole
  // numbers around each power of ten (where the digits and the dot trade places).
  for (int e = -1074; e <= 1023; ++e) {
    // At e = -1074 the power is the smallest subnormal, so its lower neighbour is 0.0. At 1023 the
    // upper neighbour is still finite.
    const double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
  }
  for (std::uint64_t bits = 1; bits < 2000; ++bits) values.push_back(std::bit_cast<double>(bits));
  for (double ten = 1.0; ten < 1e22; ten *= 10.0) {
    // For small powers the offsets change the digits. Once ten is far above 2^53 the sum rounds
    // back to ten, which only repeats a value.
    for (double d : {-1.0, 0.0, 1.0, 0.5}) values.push_back(ten + d);
    values.push_back(ten * 1.2345678901234567);
  }
  std::uniform_real_distribution<double> price(0.0, 3000.0);
  for (int i = 0; i < 50000; ++i) values.push_back(std::round(price(rng) * 100000.0) / 100000.0);
  for (double v : values) {
    ASSERT_EQ(number_text(v), reference_number(v, false)) << std::bit_cast<std::uint64_t>(v);
    // The leading "x" must survive, which shows that write_plain_number appends to its buffer
    // instead of replacing it.
    std::string plain = "x";
    write_plain_number(plain, v);
    ASSERT_EQ(plain, "x" + reference_number(v, true)) << std::bit_cast<std::uint64_t>(v);
  }
}

TEST(JsonWriterReference, StringsOfEveryByte) {
  std::mt19937_64 rng(57);
  // Includes a two-byte character, bytes that cannot start a sequence and a sequence that ends too
  // early. The last text is built with its length, because its nul would otherwise end it.
  std::vector<std::string> texts = {"", "plain", "a\"b\\c\x01\x1f\x7f", "\xC3\xA9t\xC3\xA9", "\xFF\xFE",
                                    "\xE2\x82", "\xF0\x9F\x98\x80 ok", std::string("nul\0in", 6)};
  for (int i = 0; i < 20000; ++i) {
    std::string t(rng() % 40, '\0');
    // About a quarter of the bytes can take any value and the others are lower-case letters, so
    // broken sequences land between plain text.
    for (char& c : t) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 26);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::string out = "[";
    write_string(out, t);
    ASSERT_EQ(out, "[" + reference_string(t)) << sanitize_utf8(t);
  }
}

// The benchmark's document: 100,000 candles of a seeded walk, written whole.
TEST(JsonWriterReference, TheBenchmarksCandles) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0.0, 0.0004);
  nlohmann::json arr = nlohmann::json::array();
  std::string expected = "[";
  double price = 1.0850;
  std::int64_t t = 1'700'000'000;
  for (int i = 0; i < 100'000; ++i) {
    const double open = price;
    const double close = open + step(rng);
    const double high = std::max(open, close) + std::abs(step(rng));
    const double low = std::min(open, close) - std::abs(step(rng));
    const double ticks = static_cast<double>(100 + rng() % 900);
    // nlohmann's default object keeps its keys sorted, so the expected text starts at "close"
    // although "time" is inserted first.
    arr.push_back({{"time", t}, {"open", open}, {"high", high}, {"low", low}, {"close", close},
                   {"tick_volume", ticks}, {"volume", 0.0}});
    if (i > 0) expected += ',';
    expected += "{\"close\":" + reference_number(close, false) + ",\"high\":" + reference_number(high, false) +
                ",\"low\":" + reference_number(low, false) + ",\"open\":" + reference_number(open, false) +
                ",\"tick_volume\":" + reference_number(ticks, false) + ",\"time\":" + std::to_string(t) +
                ",\"volume\":0.0}";
    price = close;
    t += 60;
  }
  expected += ']';
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both documents in full.
  EXPECT_TRUE(to_string(arr) == expected);
  EXPECT_TRUE(to_string(from_nlohmann(arr)) == expected);
  std::string appended = "prefix ";
  write(appended, arr);
  EXPECT_TRUE(appended == "prefix " + expected);
}

}  // namespace
}  // namespace qz::core::json
