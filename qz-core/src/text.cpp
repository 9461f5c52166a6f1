#include "qz_core/text.hpp"

#include "qz_core/hex.hpp"

#include <algorithm>
#include <iterator>
#include <locale.h>
#include <wctype.h>

namespace qz::core {

namespace {

// Characters whose upper case is more than one character (SpecialCasing,
// unconditional mappings); everything else maps one to one.
struct SpecialUpper {
  char32_t cp;
  const char* upper;  // UTF-8
};
constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, "\x53\x53"},  // U+0053 U+0053
    {0x0149, "\xCA\xBC\x4E"},  // U+02BC U+004E
    {0x01F0, "\x4A\xCC\x8C"},  // U+004A U+030C
    {0x0390, "\xCE\x99\xCC\x88\xCC\x81"},  // U+0399 U+0308 U+0301
    {0x03B0, "\xCE\xA5\xCC\x88\xCC\x81"},  // U+03A5 U+0308 U+0301
    {0x0587, "\xD4\xB5\xD5\x92"},  // U+0535 U+0552
    {0x1E96, "\x48\xCC\xB1"},  // U+0048 U+0331
    {0x1E97, "\x54\xCC\x88"},  // U+0054 U+0308
    {0x1E98, "\x57\xCC\x8A"},  // U+0057 U+030A
    {0x1E99, "\x59\xCC\x8A"},  // U+0059 U+030A
    {0x1E9A, "\x41\xCA\xBE"},  // U+0041 U+02BE
    {0x1F50, "\xCE\xA5\xCC\x93"},  // U+03A5 U+0313
    {0x1F52, "\xCE\xA5\xCC\x93\xCC\x80"},  // U+03A5 U+0313 U+0300
    {0x1F54, "\xCE\xA5\xCC\x93\xCC\x81"},  // U+03A5 U+0313 U+0301
    {0x1F56, "\xCE\xA5\xCC\x93\xCD\x82"},  // U+03A5 U+0313 U+0342
    {0x1F80, "\xE1\xBC\x88\xCE\x99"},  // U+1F08 U+0399
    {0x1F81, "\xE1\xBC\x89\xCE\x99"},  // U+1F09 U+0399
    {0x1F82, "\xE1\xBC\x8A\xCE\x99"},  // U+1F0A U+0399
    {0x1F83, "\xE1\xBC\x8B\xCE\x99"},  // U+1F0B U+0399
    {0x1F84, "\xE1\xBC\x8C\xCE\x99"},  // U+1F0C U+0399
    {0x1F85, "\xE1\xBC\x8D\xCE\x99"},  // U+1F0D U+0399
    {0x1F86, "\xE1\xBC\x8E\xCE\x99"},  // U+1F0E U+0399
    {0x1F87, "\xE1\xBC\x8F\xCE\x99"},  // U+1F0F U+0399
    {0x1F88, "\xE1\xBC\x88\xCE\x99"},  // U+1F08 U+0399
    {0x1F89, "\xE1\xBC\x89\xCE\x99"},  // U+1F09 U+0399
    {0x1F8A, "\xE1\xBC\x8A\xCE\x99"},  // U+1F0A U+0399
    {0x1F8B, "\xE1\xBC\x8B\xCE\x99"},  // U+1F0B U+0399
    {0x1F8C, "\xE1\xBC\x8C\xCE\x99"},  // U+1F0C U+0399
    {0x1F8D, "\xE1\xBC\x8D\xCE\x99"},  // U+1F0D U+0399
    {0x1F8E, "\xE1\xBC\x8E\xCE\x99"},  // U+1F0E U+0399
    {0x1F8F, "\xE1\xBC\x8F\xCE\x99"},  // U+1F0F U+0399
    {0x1F90, "\xE1\xBC\xA8\xCE\x99"},  // U+1F28 U+0399
    {0x1F91, "\xE1\xBC\xA9\xCE\x99"},  // U+1F29 U+0399
    {0x1F92, "\xE1\xBC\xAA\xCE\x99"},  // U+1F2A U+0399
    {0x1F93, "\xE1\xBC\xAB\xCE\x99"},  // U+1F2B U+0399
    {0x1F94, "\xE1\xBC\xAC\xCE\x99"},  // U+1F2C U+0399
    {0x1F95, "\xE1\xBC\xAD\xCE\x99"},  // U+1F2D U+0399
    {0x1F96, "\xE1\xBC\xAE\xCE\x99"},  // U+1F2E U+0399
    {0x1F97, "\xE1\xBC\xAF\xCE\x99"},  // U+1F2F U+0399
    {0x1F98, "\xE1\xBC\xA8\xCE\x99"},  // U+1F28 U+0399
    {0x1F99, "\xE1\xBC\xA9\xCE\x99"},  // U+1F29 U+0399
    {0x1F9A, "\xE1\xBC\xAA\xCE\x99"},  // U+1F2A U+0399
    {0x1F9B, "\xE1\xBC\xAB\xCE\x99"},  // U+1F2B U+0399
    {0x1F9C, "\xE1\xBC\xAC\xCE\x99"},  // U+1F2C U+0399
    {0x1F9D, "\xE1\xBC\xAD\xCE\x99"},  // U+1F2D U+0399
    {0x1F9E, "\xE1\xBC\xAE\xCE\x99"},  // U+1F2E U+0399
    {0x1F9F, "\xE1\xBC\xAF\xCE\x99"},  // U+1F2F U+0399
    {0x1FA0, "\xE1\xBD\xA8\xCE\x99"},  // U+1F68 U+0399
    {0x1FA1, "\xE1\xBD\xA9\xCE\x99"},  // U+1F69 U+0399
    {0x1FA2, "\xE1\xBD\xAA\xCE\x99"},  // U+1F6A U+0399
    {0x1FA3, "\xE1\xBD\xAB\xCE\x99"},  // U+1F6B U+0399
    {0x1FA4, "\xE1\xBD\xAC\xCE\x99"},  // U+1F6C U+0399
    {0x1FA5, "\xE1\xBD\xAD\xCE\x99"},  // U+1F6D U+0399
    {0x1FA6, "\xE1\xBD\xAE\xCE\x99"},  // U+1F6E U+0399
    {0x1FA7, "\xE1\xBD\xAF\xCE\x99"},  // U+1F6F U+0399
    {0x1FA8, "\xE1\xBD\xA8\xCE\x99"},  // U+1F68 U+0399
    {0x1FA9, "\xE1\xBD\xA9\xCE\x99"},  // U+1F69 U+0399
    {0x1FAA, "\xE1\xBD\xAA\xCE\x99"},  // U+1F6A U+0399
    {0x1FAB, "\xE1\xBD\xAB\xCE\x99"},  // U+1F6B U+0399
    {0x1FAC, "\xE1\xBD\xAC\xCE\x99"},  // U+1F6C U+0399
    {0x1FAD, "\xE1\xBD\xAD\xCE\x99"},  // U+1F6D U+0399
    {0x1FAE, "\xE1\xBD\xAE\xCE\x99"},  // U+1F6E U+0399
    {0x1FAF, "\xE1\xBD\xAF\xCE\x99"},  // U+1F6F U+0399
    {0x1FB2, "\xE1\xBE\xBA\xCE\x99"},  // U+1FBA U+0399
    {0x1FB3, "\xCE\x91\xCE\x99"},  // U+0391 U+0399
    {0x1FB4, "\xCE\x86\xCE\x99"},  // U+0386 U+0399
    {0x1FB6, "\xCE\x91\xCD\x82"},  // U+0391 U+0342
    {0x1FB7, "\xCE\x91\xCD\x82\xCE\x99"},  // U+0391 U+0342 U+0399
    {0x1FBC, "\xCE\x91\xCE\x99"},  // U+0391 U+0399
    {0x1FC2, "\xE1\xBF\x8A\xCE\x99"},  // U+1FCA U+0399
    {0x1FC3, "\xCE\x97\xCE\x99"},  // U+0397 U+0399
    {0x1FC4, "\xCE\x89\xCE\x99"},  // U+0389 U+0399
    {0x1FC6, "\xCE\x97\xCD\x82"},  // U+0397 U+0342
    {0x1FC7, "\xCE\x97\xCD\x82\xCE\x99"},  // U+0397 U+0342 U+0399
    {0x1FCC, "\xCE\x97\xCE\x99"},  // U+0397 U+0399
    {0x1FD2, "\xCE\x99\xCC\x88\xCC\x80"},  // U+0399 U+0308 U+0300
    {0x1FD3, "\xCE\x99\xCC\x88\xCC\x81"},  // U+0399 U+0308 U+0301
    {0x1FD6, "\xCE\x99\xCD\x82"},  // U+0399 U+0342
    {0x1FD7, "\xCE\x99\xCC\x88\xCD\x82"},  // U+0399 U+0308 U+0342
    {0x1FE2, "\xCE\xA5\xCC\x88\xCC\x80"},  // U+03A5 U+0308 U+0300
    {0x1FE3, "\xCE\xA5\xCC\x88\xCC\x81"},  // U+03A5 U+0308 U+0301
    {0x1FE4, "\xCE\xA1\xCC\x93"},  // U+03A1 U+0313
    {0x1FE6, "\xCE\xA5\xCD\x82"},  // U+03A5 U+0342
    {0x1FE7, "\xCE\xA5\xCC\x88\xCD\x82"},  // U+03A5 U+0308 U+0342
    {0x1FF2, "\xE1\xBF\xBA\xCE\x99"},  // U+1FFA U+0399
    {0x1FF3, "\xCE\xA9\xCE\x99"},  // U+03A9 U+0399
    {0x1FF4, "\xCE\x8F\xCE\x99"},  // U+038F U+0399
    {0x1FF6, "\xCE\xA9\xCD\x82"},  // U+03A9 U+0342
    {0x1FF7, "\xCE\xA9\xCD\x82\xCE\x99"},  // U+03A9 U+0342 U+0399
    {0x1FFC, "\xCE\xA9\xCE\x99"},  // U+03A9 U+0399
    {0xFB00, "\x46\x46"},  // U+0046 U+0046
    {0xFB01, "\x46\x49"},  // U+0046 U+0049
    {0xFB02, "\x46\x4C"},  // U+0046 U+004C
    {0xFB03, "\x46\x46\x49"},  // U+0046 U+0046 U+0049
    {0xFB04, "\x46\x46\x4C"},  // U+0046 U+0046 U+004C
    {0xFB05, "\x53\x54"},  // U+0053 U+0054
    {0xFB06, "\x53\x54"},  // U+0053 U+0054
    {0xFB13, "\xD5\x84\xD5\x86"},  // U+0544 U+0546
    {0xFB14, "\xD5\x84\xD4\xB5"},  // U+0544 U+0535
    {0xFB15, "\xD5\x84\xD4\xBB"},  // U+0544 U+053B
    {0xFB16, "\xD5\x8E\xD5\x86"},  // U+054E U+0546
    {0xFB17, "\xD5\x84\xD4\xBD"},  // U+0544 U+053D
};

// glibc's C.UTF-8 carries the full simple case mapping of Unicode.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true, false};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, false, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, false, true};
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return {0, k, false, false};
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {cp, need + 1, true, false};
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  const char* p = s.data();
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(p[i]) < 0x80) {  // ASCII, byte by byte without a call
      ++i;
      continue;
    }
    auto d = decode_utf8_at(s, i);
    if (!d.valid) return Utf8Fault{i, d.length, d.truncated};
    i += d.length;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cut_text(std::string_view text, std::size_t max_bytes, std::size_t full_bytes) {
  auto continues = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t end = std::min(max_bytes, text.size());
  // Back to the start of the character at the cut; a longer run of
  // continuation bytes is no character and is cut where it stands.
  std::size_t start = end;
  while (start > 0 && end - start < 3 && continues(start)) --start;
  if (!continues(start)) end = start;
  std::string out(text.substr(0, end));
  out += "… (" + std::to_string(full_bytes) + " bytes)";
  return out;
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return cut_text(text, max_bytes, text.size());
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_upper(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
    return;
  }
  auto special = std::ranges::lower_bound(kSpecialUpper, cp, {}, &SpecialUpper::cp);
  if (special != std::end(kSpecialUpper) && special->cp == cp) {
    out += special->upper;
    return;
  }
  locale_t loc = utf8_locale();
  append_utf8(out, loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp);
}

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_utf8_at(text, i);
    if (d.valid) {
      append_upper(out, d.cp);
      i += d.length;
    } else {
      out += text[i++];  // a stray byte stays as it is
    }
  }
  return out;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_utf8_at(text, i);
    if (!d.valid) {
      out += text[i++];
      continue;
    }
    i += d.length;
    if (d.cp < 0x80) {
      out += static_cast<char>(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp);
    } else if (d.cp == 0x130) {
      out += "i\xCC\x87";  // the one character whose lower case is two: U+0069 U+0307
    } else {
      append_utf8(out, loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(d.cp), loc)) : d.cp);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                        needle.begin(), needle.end(), [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int hi = s[i] == '%' && i + 2 < s.size() ? hex_digit_value(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit_value(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_utf8_at(s, begin);
    if (!d.valid || !is_unicode_space(d.cp)) break;
    begin += d.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto d = decode_utf8_at(s, start);
    if (!d.valid || d.length != end - start || !is_unicode_space(d.cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qz::core
