/*
 * Parses JSON text into a Value tree, writes trees back as text, and reads typed values with
 * errors that carry a position. parse builds the tree; outline runs the same Parser without
 * building and notes where the requested top-level members lie, using a fast skim and, after a
 * fault, a careful second reading that names it. Writing takes two walks: bound_of computes an
 * upper limit, then put_value fills the raw buffer without checking for room, so the two must
 * change together. nlohmann's trees use the same writer through an adapter.
 */
#include "qz_core/json.hpp"
#include "qz_core/hex.hpp"
#include "qz_core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace qz::core::json {

// ---------------------------------------------------------------- Value

Value::Value(std::int64_t v) {
  // Non-negative values are stored unsigned, as the parser stores them, so a 5 built from a signed
  // integer equals a parsed 5. The Int kind is thus left for negative numbers.
  if (v >= 0) {
    data_ = static_cast<std::uint64_t>(v);
  } else {
    data_ = v;
  }
}

Value::Value(Array a) : data_(std::move(a)) {}
Value::Value(Object o) : data_(std::move(o)) {}

// Casts the variant's index, so the enumerators of Kind must keep the order of data_'s
// alternatives.
Value::Kind Value::kind() const { return static_cast<Kind>(data_.index()); }

// Integers beyond 2^53 are rounded. A value that is not a number gives NaN instead of an
// exception, so callers who care must check the kind first.
double Value::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Float: return std::get<double>(data_);
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

// std::get throws std::bad_variant_access for another kind, so these four need a kind check before
// them.
const Array& Value::as_array() const { return std::get<Array>(data_); }
Array& Value::as_array() { return std::get<Array>(data_); }
const Object& Value::as_object() const { return std::get<Object>(data_); }
Object& Value::as_object() { return std::get<Object>(data_); }

// Searches from the back, so the last of several equal keys wins: "a" in {"a":1,"a":2} finds 2.
// Returns null for a missing key and for anything but an object. The pointer refers into this tree
// and lasts only as long as the member stays in place.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// Kinds must match, so the integer 1 and the float 1.0 differ. Two NaNs count as equal, unlike in
// plain double comparison, so that a value equals its own copy.
bool Value::operator==(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Float: {
      double a = std::get<double>(data_), b = std::get<double>(other.data_);
      return a == b || (std::isnan(a) && std::isnan(b));
    }
    default: return data_ == other.data_;
  }
}

std::string Error::to_string() const {
  if (!pos.known()) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// ---------------------------------------------------------------- UTF-8

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Replaces each invalid sequence with U+FFFD and copies the rest. Both branches advance by
// d.length, so the decoder must report at least one byte even for an invalid sequence, or the loop
// would not end.
std::string sanitize_utf8(std::string_view s) {
  std::string out;
  // Only a starting size: one invalid byte grows to three.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto d = decode_utf8_at(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.length));
    } else {
      out += kReplacement;
    }
    i += d.length;
  }
  return out;
}

// ---------------------------------------------------------------- writer

// Every writer works on a raw buffer that the caller has sized with an upper
// bound of the text, so a large document is written without the string
// growing (and faulting in fresh pages) step by step.
namespace {

// The most bytes a double takes: a sign, 17 digits, a dot and either 15
// leading zeros after "0." (exponent -5 and more digits) or "e-308"; both fit.
constexpr std::size_t kNumberBound = 32;
// Positional digits never take an exponent: "0." and 323 zeros before the
// 17 digits of the smallest subnormal, with a sign.
constexpr std::size_t kPlainNumberBound = 352;
// Each input byte becomes at most "\u00XX"; an invalid sequence's
// replacement character takes 3 bytes for at least one input byte.
constexpr std::size_t string_bound(std::size_t length) { return 6 * length + 2; }

// Returns the new end, which the callers carry on as their write position. No terminator is
// written and no room is checked.
char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// How many decimal digits v has: log10 from the bit width (1233 / 4096 is
// just above log10 2), corrected once.
std::size_t digit_count(std::uint64_t v) {
  // Powers 10^0 to 10^19, the largest that fits 64 bits. The estimate below reaches 19 at most (64
  // * 1233 >> 12), so the index stays inside.
  static constexpr std::uint64_t kPow10[] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
  // For 999 the width 10 gives t = 3, and 999 < 1000 keeps it at 3; for 1000 the same t is raised
  // to 4. Zero comes out as 0 digits, which shortest avoids by handling 0.0 itself.
  const auto t = static_cast<std::size_t>((std::bit_width(v | 1) * 1233) >> 12);
  return t + (v >= kPow10[t] ? 1 : 0);
}

// The digits of v, ending at end, two at a time from a table (std::to_chars
// does the same with 64-bit divisions throughout; the low eight digits at a
// time in 32-bit arithmetic are a few per cent of the writer's time faster).
void put_digits(char* end, std::uint64_t v) {
  // Writes backwards, so end has to lie exactly the number of digits past the wanted start.
  auto pair = [&](std::uint32_t two) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * two, 2);
  };
  while (v >= 100'000'000) {
    auto low = static_cast<std::uint32_t>(v % 100'000'000);
    v /= 100'000'000;
    // All four pairs are written even when low is small, since zeros inside the number count:
    // 100000007 leaves low = 7, written as 00000007, and then the 1 in front.
    for (int i = 0; i < 4; ++i, low /= 100) pair(low % 100);
  }
  auto w = static_cast<std::uint32_t>(v);
  for (; w >= 100; w /= 100) pair(w % 100);
  // A single remaining digit must not go through pair, which would put a zero one byte before the
  // start.
  if (w >= 10) {
    pair(w);
  } else {
    end[-1] = static_cast<char>('0' + w);
  }
}

// Shortest round-trip digits of a finite, non-negative-signed magnitude, as
// an integer, its digit count, and the decimal exponent of its first digit.
// fmt's Dragonbox gives the digits std::to_chars's shortest form gives
// (shortest, then nearest) without printing and rereading them.
struct Shortest {
  // For 1234.5 this is 12345, with n = 5 and exp10 = 3.
  std::uint64_t digits;
  std::size_t n;
  int exp10;
};

Shortest shortest(double v) {
  // Zero has no leading digit to take an exponent from; as one digit with exponent 0 it comes out
  // as "0.0".
  if (v == 0.0) return {0, 1, 0};
  const auto dec = fmt::detail::dragonbox::to_decimal(v);
  const std::size_t n = digit_count(dec.significand);
  // For 1234.5 the significand is 12345 with exponent -1, and -1 + 5 - 1 = 3 is the exponent of
  // the leading 1.
  return {dec.significand, n, dec.exponent + static_cast<int>(n) - 1};
}

// The digits with a dot after the first `whole` of them: written one place
// to the right, then the whole part moved back over the gap.
char* put_dotted(char* p, const Shortest& s, std::size_t whole) {
  // With 12345 and whole = 4, the digits land at p + 1 to p + 5, the first four move back to p,
  // and the dot fills p[4]: 1234.5. Needs whole < s.n, so that a digit follows the dot.
  put_digits(p + 1 + s.n, s.digits);
  for (std::size_t i = 0; i < whole; ++i) p[i] = p[i + 1];
  p[whole] = '.';
  return p + 1 + s.n;
}

// Writes the number without an exponent. The length grows with the size of exp10, so callers must
// have reserved room for the exponents they let through.
char* put_positional(char* p, const Shortest& s) {
  const int e = s.exp10;
  if (e >= 0) {
    const auto whole = static_cast<std::size_t>(e) + 1;
    // All digits lie before the dot: 100 has the digit 1 with exponent 2, so two zeros are added.
    // The closing ".0" makes the number read back as a float instead of an integer.
    if (s.n <= whole) {
      put_digits(p + s.n, s.digits);
      p += s.n;
      std::memset(p, '0', whole - s.n);
      p += whole - s.n;
      return put(p, ".0");
    }
    return put_dotted(p, s, whole);
  }
  p = put(p, "0.");
  // The zeros between the dot and the first digit: 0.00123 has exponent -3 and so gets two.
  const auto zeros = static_cast<std::size_t>(-e - 1);
  std::memset(p, '0', zeros);
  p += zeros;
  put_digits(p + s.n, s.digits);
  return p + s.n;
}

char* put_number(char* p, double v) {
  // JSON has no form for infinity or NaN, so both become null and do not read back as numbers.
  if (!std::isfinite(v)) return put(p, "null");
  // signbit also catches negative zero, which is written as -0.0 and so survives a round trip.
  if (std::signbit(v)) *p++ = '-';
  const Shortest s = shortest(std::fabs(v));
  const int e = s.exp10;
  // The range in which the plain form is used: 1e15 is written as 1000000000000000.0 and 1e16 as
  // 1e+16; 0.00001 stays as it is and 0.000001 becomes 1e-6. Widening it means checking
  // kNumberBound again.
  if (e >= -5 && e <= 15) return put_positional(p, s);
  // A single digit gets no dot, as in 1e+16; put_dotted would leave the dot with nothing behind
  // it.
  if (s.n > 1) {
    p = put_dotted(p, s, 1);
  } else {
    put_digits(p + 1, s.digits);
    ++p;
  }
  *p++ = 'e';
  *p++ = e < 0 ? '-' : '+';
  // A double's exponent has three digits at most, so eight bytes cannot run out and the error code
  // need not be looked at.
  return std::to_chars(p, p + 8, e < 0 ? -e : e).ptr;
}

char* put_plain_number(char* p, double v) {
  if (!std::isfinite(v)) return put(p, "null");
  // Unlike put_number this drops the sign of negative zero; unexpected_text puts it back where it
  // matters.
  if (std::signbit(v) && v != 0.0) *p++ = '-';
  return put_positional(p, shortest(std::fabs(v)));
}

template <class I>
char* put_integer(char* p, I v) {
  // The longest 64-bit integers, signed or unsigned, take 20 characters, so 24 is enough. bound_of
  // reserves the same 24.
  return std::to_chars(p, p + 24, v).ptr;
}

// Bytes that go out as they are.
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Writes a quoted string that is valid JSON and valid UTF-8 whatever bytes come in. Each round
// copies a run of plain bytes, then handles one escape or one multi-byte sequence.
char* put_string(char* p, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  *p++ = '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copied as scanned: keys and most values are a few bytes, shorter than
    // a call to memcpy costs.
    while (i < s.size() && plain_byte(static_cast<unsigned char>(s[i]))) *p++ = s[i++];
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': p = put(p, "\\\""); break;
        case '\\': p = put(p, "\\\\"); break;
        case '\b': p = put(p, "\\b"); break;
        case '\f': p = put(p, "\\f"); break;
        case '\n': p = put(p, "\\n"); break;
        case '\r': p = put(p, "\\r"); break;
        case '\t': p = put(p, "\\t"); break;
        default:
          p = put(p, "\\u00");
          *p++ = hex[c >> 4];
          *p++ = hex[c & 0xF];
      }
      ++i;
      continue;
    }
    const auto d = decode_utf8_at(s, i);
    // Valid multi-byte text goes out unescaped; an invalid sequence becomes one U+FFFD instead of
    // an error, so writing cannot fail on bad text.
    p = d.valid ? put(p, s.substr(i, d.length)) : put(p, kReplacement);
    i += d.length;
  }
  *p++ = '"';
  return p;
}

// Appends at most `bound` bytes that `fill` writes from the pointer it gets,
// returning where it stopped.
template <class Fill>
void append_bounded(std::string& out, std::size_t bound, Fill fill) {
  // The existing text is kept and fill starts behind it. The size returned to resize_and_overwrite
  // counts from the start of the buffer, so the string shrinks from the bound to what was written.
  // Writing past the bound would overrun the buffer, as fill checks nothing.
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + bound, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(fill(buf + old) - buf);
  });
}

// Our own values and nlohmann's, seen through one interface.
struct OwnValues {
  using V = Value;
  // The enumerators up to Object must keep the order of Value::Kind, because kind() casts between
  // the two. Binary comes last and has no counterpart there.
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object, Binary };
  static Kind kind(const V& v) { return static_cast<Kind>(v.kind()); }
  static bool as_bool(const V& v) { return v.as_bool(); }
  static std::int64_t as_int(const V& v) { return v.as_int(); }
  static std::uint64_t as_uint(const V& v) { return v.as_uint(); }
  static double as_double(const V& v) { return v.as_double(); }
  static std::string_view as_string(const V& v) { return v.as_string(); }
  template <class F>
  static void each(const V& v, F f) {
    for (const auto& e : v.as_array()) f(e);
  }
  template <class F>
  static void each_member(const V& v, F f) {
    for (const auto& m : v.as_object()) f(std::string_view(m.key), m.value);
  }
  static std::size_t size(const V& v) { return v.is_array() ? v.as_array().size() : v.as_object().size(); }
  // A Value is never of kind Binary, so the writer does not get to use this null.
  static const std::vector<std::uint8_t>* binary(const V&) { return nullptr; }
};

template <class J>
struct NlohmannValues {
  using V = J;
  using Kind = OwnValues::Kind;
  static Kind kind(const V& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::boolean: return Kind::Bool;
      case T::number_integer: return Kind::Int;
      case T::number_unsigned: return Kind::UInt;
      case T::number_float: return Kind::Float;
      case T::string: return Kind::String;
      case T::array: return Kind::Array;
      case T::object: return Kind::Object;
      case T::binary: return Kind::Binary;
      // A discarded value, nlohmann's mark for a failed parse, is written as null.
      case T::null:
      case T::discarded: break;
    }
    return Kind::Null;
  }
  static bool as_bool(const V& v) { return v.template get<bool>(); }
  static std::int64_t as_int(const V& v) { return v.template get<std::int64_t>(); }
  static std::uint64_t as_uint(const V& v) { return v.template get<std::uint64_t>(); }
  static double as_double(const V& v) { return v.template get<double>(); }
  // A view of the string inside the tree, without a copy; the tree must not change while it is in
  // use.
  static std::string_view as_string(const V& v) { return v.template get_ref<const std::string&>(); }
  // The containers themselves: nlohmann's own iterators cost a third of a walk.
  template <class F>
  static void each(const V& v, F f) {
    for (const auto& e : v.template get_ref<const typename V::array_t&>()) f(e);
  }
  template <class F>
  static void each_member(const V& v, F f) {
    for (const auto& [key, e] : v.template get_ref<const typename V::object_t&>()) f(std::string_view(key), e);
  }
  static std::size_t size(const V& v) { return v.size(); }
  static const std::vector<std::uint8_t>* binary(const V& v) { return &v.get_binary(); }
};

template <class A>
std::size_t bound_of(const typename A::V& v) {
  using K = typename A::Kind;
  // Each bound must cover the most put_value can write for that kind. For [1,2] it is 2 + 2 + 2 *
  // 24 = 52, though five bytes are written; the surplus is cut off afterwards.
  switch (A::kind(v)) {
    case K::Null:
    case K::Bool: return 5;
    case K::Int:
    case K::UInt: return 24;
    case K::Float: return kNumberBound;
    case K::String: return string_bound(A::as_string(v).size());
    case K::Array: {
      std::size_t n = 2 + A::size(v);  // brackets and commas
      A::each(v, [&](const auto& e) { n += bound_of<A>(e); });
      return n;
    }
    case K::Object: {
      std::size_t n = 2 + 2 * A::size(v);  // braces, commas and colons
      A::each_member(v, [&](std::string_view key, const auto& e) { n += string_bound(key.size()) + bound_of<A>(e); });
      return n;
    }
    // A byte takes at most three digits and a comma.
    case K::Binary: return 2 + 4 * A::binary(v)->size();
  }
  return 0;
}

template <class A>
char* put_value(char* p, const typename A::V& v) {
  using K = typename A::Kind;
  switch (A::kind(v)) {
    case K::Null: return put(p, "null");
    case K::Bool: return put(p, A::as_bool(v) ? "true" : "false");
    case K::Int: return put_integer(p, A::as_int(v));
    case K::UInt: return put_integer(p, A::as_uint(v));
    case K::Float: return put_number(p, A::as_double(v));
    case K::String: return put_string(p, A::as_string(v));
    case K::Array: {
      *p++ = '[';
      bool first = true;
      A::each(v, [&](const auto& e) {
        // The comma goes before each element but the first, so no trailing one has to be taken
        // back.
        if (!first) *p++ = ',';
        first = false;
        p = put_value<A>(p, e);
      });
      *p++ = ']';
      return p;
    }
    case K::Object: {
      *p++ = '{';
      bool first = true;
      A::each_member(v, [&](std::string_view key, const auto& e) {
        if (!first) *p++ = ',';
        first = false;
        p = put_string(p, key);
        *p++ = ':';
        p = put_value<A>(p, e);
      });
      *p++ = '}';
      return p;
    }
    case K::Binary: {
      // Not produced by this system; written as the array of its bytes.
      *p++ = '[';
      bool first = true;
      for (auto b : *A::binary(v)) {
        if (!first) *p++ = ',';
        first = false;
        p = put_integer(p, static_cast<unsigned>(b));
      }
      *p++ = ']';
      return p;
    }
  }
  return p;
}

template <class A>
void write_any(std::string& out, const typename A::V& v) {
  // The value is walked twice, for the bound and for the text, and must not change in between.
  append_bounded(out, bound_of<A>(v), [&](char* p) { return put_value<A>(p, v); });
}

}  // namespace

void write_number(std::string& out, double v) {
  // Appends to out, as the other writers here do, so a caller can build up a document in one
  // string.
  append_bounded(out, kNumberBound, [v](char* p) { return put_number(p, v); });
}

std::string number_text(double v) {
  std::string out;
  write_number(out, v);
  return out;
}

void write_plain_number(std::string& out, double v) {
  // Needs the larger bound: without an exponent 1e300 takes 301 digits and ".0".
  append_bounded(out, kPlainNumberBound, [v](char* p) { return put_plain_number(p, v); });
}

void write_string(std::string& out, std::string_view s) {
  append_bounded(out, string_bound(s.size()), [s](char* p) { return put_string(p, s); });
}

void write(std::string& out, const Value& v) { write_any<OwnValues>(out, v); }
void write(std::string& out, const nlohmann::json& v) { write_any<NlohmannValues<nlohmann::json>>(out, v); }
// ordered_json keeps its members in insertion order and they are written that way; plain json has
// them sorted by key.
void write(std::string& out, const nlohmann::ordered_json& v) {
  write_any<NlohmannValues<nlohmann::ordered_json>>(out, v);
}

std::string to_string(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}
std::string to_string(const nlohmann::json& v) {
  std::string out;
  write(out, v);
  return out;
}
std::string to_string(const nlohmann::ordered_json& v) {
  std::string out;
  write(out, v);
  return out;
}

// Returns a copy with the members of each object in byte order of their keys, while arrays keep
// their order. {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}: equal keys are merged and the last value
// wins, in line with find. Rebuilt arrays and objects do not carry over their end position.
Value sorted(const Value& v) {
  if (v.is_array()) {
    Array a;
    a.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) a.push_back(sorted(e));
    return Value(std::move(a));
  }
  if (!v.is_object()) return v;
  Object members;
  for (const auto& m : v.as_object()) {
    // A linear search per member, so the cost grows with the square of an object's size.
    auto it = std::find_if(members.begin(), members.end(), [&](const Member& x) { return x.key == m.key; });
    if (it != members.end()) {
      it->value = sorted(m.value);
    } else {
      members.push_back(Member{m.key, sorted(m.value), m.key_end});
    }
  }
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  return Value(std::move(members));
}

nlohmann::json to_nlohmann(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::UInt: return v.as_uint();
    case Value::Kind::Float: return v.as_double();
    case Value::Kind::String: return v.as_string();
    case Value::Kind::Array: {
      auto a = nlohmann::json::array();
      for (const auto& e : v.as_array()) a.push_back(to_nlohmann(e));
      return a;
    }
    case Value::Kind::Object: {
      auto o = nlohmann::json::object();
      // Assigning by key lets the last of several equal keys win, the same rule as in find.
      for (const auto& m : v.as_object()) o[m.key] = to_nlohmann(m.value);
      return o;
    }
  }
  return nullptr;
}

namespace {

template <class J>
Value from_basic(const J& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: return Value(v.template get<bool>());
    // Goes through the signed constructor, so a non-negative number ends up unsigned here too.
    case T::number_integer: return Value(v.template get<std::int64_t>());
    case T::number_unsigned: return Value(v.template get<std::uint64_t>());
    case T::number_float: return Value(v.template get<double>());
    case T::string: return Value(v.template get<std::string>());
    case T::array: {
      Array a;
      for (const auto& e : v) a.push_back(from_basic(e));
      return Value(std::move(a));
    }
    case T::object: {
      Object o;
      // There is no source text, so the key positions stay empty.
      for (auto it = v.begin(); it != v.end(); ++it) o.push_back(Member{it.key(), from_basic(it.value()), {}});
      return Value(std::move(o));
    }
    // Null, binary and discarded values all become null; binary data is not carried over, though
    // the writer can print it.
    default: return Value();
  }
}

}  // namespace

Value from_nlohmann(const nlohmann::json& v) { return from_basic(v); }
Value from_nlohmann(const nlohmann::ordered_json& v) { return from_basic(v); }

// ---------------------------------------------------------------- parser

namespace {

// One JSON value read from text. With Build it builds the value and counts
// what its allocations take against max_bytes; without, it only checks the
// text, with the same errors at the same places, and notes the top-level
// members asked for (outline).
template <bool Build>
class Parser {
public:
  Parser(std::string_view text, ParseOptions options, std::span<OutlineKey> keys = {})
      : s_(text), options_(options), keys_(keys) {}

  std::expected<Value, Error> run() {
    // The value is returned only after finish has seen that nothing but whitespace follows it.
    Value v;
    if (auto r = value(&v, 0); !r) return std::unexpected(std::move(r).error());
    if (auto r = finish(); !r) return std::unexpected(std::move(r).error());
    return v;
  }

  std::expected<Value::Kind, Error> run_outline() {
    auto kind = value(nullptr, 0);
    // The skim says that something is wrong but not what, so its error is replaced by a second
    // reading. Other errors come from the careful code and already have their text and place.
    if (!kind && skim_failed_) {
      // The fault named, by the careful reading from the start.
      careless_ = false;
      i_ = 0;
      line_ = 1;
      line_start_ = 0;
      // Members noted before the fault would otherwise be counted twice.
      for (auto& k : keys_) k = OutlineKey{k.key};
      kind = value(nullptr, 0);
    }
    if (!kind) return kind;
    if (auto r = finish(); !r) return std::unexpected(std::move(r).error());
    return kind;
  }

private:
  using Step = std::expected<Value::Kind, Error>;

  // A view, so the text must outlive the parser.
  std::string_view s_;
  ParseOptions options_;
  std::span<OutlineKey> keys_;
  std::string key_;  // the top-level key being read, for outline
  // True while containers may be skimmed. A building parser starts with false, and run_outline
  // clears it for the second reading.
  bool careless_ = !Build;
  // Tells run_outline that the error it received is a placeholder.
  bool skim_failed_ = false;
  // Bytes held by the tree, by capacity and not by size, compared with max_bytes after each
  // growth.
  std::size_t taken_ = 0;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;

  // The column is the number of bytes of this line consumed so far. That is why the error paths
  // step over the offending byte before calling fail: for "[x" the index is then 2, the one-based
  // column of the x.
  Position here() const { return Position{line_, i_ - line_start_}; }
  Error fail(std::string msg) const { return Error{std::move(msg), here()}; }

  std::expected<void, Error> finish() {
    skip_ws();
    if (i_ < s_.size()) {
      ++i_;
      return std::unexpected(fail("trailing characters"));
    }
    return {};
  }

  // Counts bytes the tree allocated; false past the limit.
  bool take(std::size_t bytes) {
    taken_ += bytes;
    return taken_ <= options_.max_bytes;
  }
  template <class T>
  bool take_growth(const std::vector<T>& v, std::size_t capacity_before) {
    // Counts just the added capacity: growing from 4 to 8 elements takes 4 * sizeof(T).
    return v.capacity() == capacity_before || take((v.capacity() - capacity_before) * sizeof(T));
  }
  bool take_string(const std::string& str) {
    // A string short enough for its inline buffer allocates nothing and is free; otherwise the
    // terminator is counted as well.
    return str.capacity() <= std::string().capacity() || take(str.capacity() + 1);
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  bool literal(std::string_view word) {
    for (char w : word) {
      if (i_ >= s_.size()) return false;
      // Steps over the byte that does not match, so that the error's column points at it.
      if (s_[i_] != w) {
        ++i_;
        return false;
      }
      ++i_;
    }
    return true;
  }

  // `out` is null when nothing is built.
  Step value(Value* out, std::size_t depth) {
    skip_ws();
    if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a value"));
    char c = s_[i_];
    if constexpr (!Build) {
      // The root object is read member by member when keys are wanted, since the skim does not
      // report them. Containers inside it are still skimmed.
      const bool noted_here = depth == 0 && c == '{' && !keys_.empty();
      if (careless_ && (c == '[' || c == '{') && !noted_here) {
        // On failure the position stays at the opening bracket; that does not matter, because
        // run_outline starts over.
        if (!skim_container(depth)) {
          skim_failed_ = true;
          return std::unexpected(fail("fault"));  // read again with care
        }
        return c == '[' ? Value::Kind::Array : Value::Kind::Object;
      }
    }
    Value::Kind kind;
    switch (c) {
      case 'n':
        if (!literal("null")) return std::unexpected(i_ >= s_.size() ? fail("EOF while parsing a value") : fail("expected ident"));
        if (out) *out = Value();
        kind = Value::Kind::Null;
        break;
      case 't':
        if (!literal("true")) return std::unexpected(i_ >= s_.size() ? fail("EOF while parsing a value") : fail("expected ident"));
        if (out) *out = Value(true);
        kind = Value::Kind::Bool;
        break;
      case 'f':
        if (!literal("false")) return std::unexpected(i_ >= s_.size() ? fail("EOF while parsing a value") : fail("expected ident"));
        if (out) *out = Value(false);
        kind = Value::Kind::Bool;
        break;
      case '"': {
        if (out) {
          std::string str;
          if (auto r = string(&str); !r) return std::unexpected(std::move(r).error());
          if (!take_string(str)) return std::unexpected(fail("memory limit exceeded"));
          *out = Value(std::move(str));
        } else if (auto r = string(nullptr); !r) {
          return std::unexpected(std::move(r).error());
        }
        kind = Value::Kind::String;
        break;
      }
      case '[': {
        // depth is the number of containers already open, so a max_depth of 1 allows [1] and
        // refuses [[1]]. The limit also bounds the recursion and with it the stack.
        if (depth + 1 > options_.max_depth) {
          ++i_;
          return std::unexpected(fail("recursion limit exceeded"));
        }
        ++i_;
        Array items;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
        } else {
          while (true) {
            if constexpr (Build) {
              Value e;
              if (auto r = value(&e, depth + 1); !r) return r;
              // The capacity is taken before push_back, so that take_growth can tell whether the
              // vector reallocated.
              const std::size_t before = items.capacity();
              items.push_back(std::move(e));
              if (!take_growth(items, before)) return std::unexpected(fail("memory limit exceeded"));
            } else if (auto r = value(nullptr, depth + 1); !r) {
              return r;
            }
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a list"));
            char d = s_[i_++];
            if (d == ']') break;
            if (d != ',') return std::unexpected(fail("expected `,` or `]`"));
            skip_ws();
            // Caught here to be named a trailing comma; value() would report a missing value
            // instead.
            if (i_ < s_.size() && s_[i_] == ']') {
              ++i_;
              return std::unexpected(fail("trailing comma"));
            }
          }
        }
        if (out) *out = Value(std::move(items));
        kind = Value::Kind::Array;
        break;
      }
      case '{': {
        if (depth + 1 > options_.max_depth) {
          ++i_;
          return std::unexpected(fail("recursion limit exceeded"));
        }
        ++i_;
        Object members;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
        } else {
          // Without building, the root's keys are read for outline.
          const bool note = !Build && depth == 0 && !keys_.empty();
          while (true) {
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing an object"));
            if (s_[i_] != '"') {
              ++i_;
              return std::unexpected(fail("key must be a string"));
            }
            // Without building there is no member to keep, so an empty type stands in.
            [[maybe_unused]] std::conditional_t<Build, Member, std::monostate> m;
            std::string* key = nullptr;
            if constexpr (Build) {
              // The key is decoded into the member, into key_ for noting, or, with a null pointer,
              // just checked.
              key = &m.key;
            } else if (note) {
              key = &key_;
              key_.clear();
            }
            if (auto r = string(key); !r) return std::unexpected(std::move(r).error());
            if constexpr (Build) {
              if (!take_string(m.key)) return std::unexpected(fail("memory limit exceeded"));
              // Taken right after the closing quote, so that an error about the key can point at
              // the key and not at its value.
              m.key_end = here();
            }
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing an object"));
            if (s_[i_] != ':') {
              ++i_;
              return std::unexpected(fail("expected `:`"));
            }
            ++i_;
            if constexpr (Build) {
              if (auto r = value(&m.value, depth + 1); !r) return r;
              const std::size_t before = members.capacity();
              members.push_back(std::move(m));
              if (!take_growth(members, before)) return std::unexpected(fail("memory limit exceeded"));
            } else {
              skip_ws();
              // Whitespace is skipped first, so that the noted range starts at the value's own
              // first byte. noted must likewise run before the skip_ws below, while i_ still
              // stands right behind the value.
              const std::size_t begin = i_;
              auto r = value(nullptr, depth + 1);
              if (!r) return r;
              if (note) noted(*r, begin);
            }
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing an object"));
            char d = s_[i_++];
            if (d == '}') break;
            if (d != ',') return std::unexpected(fail("expected `,` or `}`"));
            skip_ws();
            if (i_ < s_.size() && s_[i_] == '}') {
              ++i_;
              return std::unexpected(fail("trailing comma"));
            }
          }
        }
        if (out) *out = Value(std::move(members));
        kind = Value::Kind::Object;
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          // number() needs a target even when nothing is built; its kind is still wanted for the
          // outline.
          Value number_value;
          Value& into = out ? *out : number_value;
          if (auto r = number(into); !r) return std::unexpected(std::move(r).error());
          kind = into.kind();
        } else {
          ++i_;
          return std::unexpected(fail("expected value"));
        }
    }
    // The position just behind the value, which the typed readers put into their errors.
    if (out) out->end = here();
    return kind;
  }

  // Without building, a container is first checked by one tight pass with no
  // call per element; only when that pass finds a fault is the text read
  // again the careful way, to say what the fault is and where.
  bool skim_container(std::size_t depth) {
    // Works on local copies of the position and writes them back on success. It must not accept
    // anything the careful code refuses, because its success is final; refusing too much costs
    // just a second reading.
    const char* p = s_.data();
    const std::size_t n = s_.size();
    std::size_t i = i_;
    std::size_t line = line_, line_start = line_start_;
    // The closer awaited by each container entered, innermost last.
    std::string room(std::min(options_.max_depth, n) + 1, '\0');
    char* open = room.data();
    std::size_t top = 0;
    auto ws = [&] {
      while (i < n) {
        const char c = p[i];
        if (c == '\n') {
          ++line;
          line_start = i + 1;
        } else if (c != ' ' && c != '\t' && c != '\r') {
          return;
        }
        ++i;
      }
    };
    auto hex4 = [&](std::uint32_t& cp) {
      if (n - i < 4) return false;
      cp = 0;
      for (int k = 0; k < 4; ++k) {
        const int d = hex_digit_value(p[i++]);
        if (d < 0) return false;
        cp = cp << 4 | static_cast<std::uint32_t>(d);
      }
      return true;
    };
    // Starts on the opening quote and ends behind the closing one. The rules have to match those
    // of string(): same escapes, same surrogate pairs, no raw control characters, valid UTF-8.
    auto skim_string = [&] {
      ++i;
      while (i < n) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"') {
          ++i;
          return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
          if (++i >= n) return false;
          const char e = p[i++];
          if (e == 'u') {
            std::uint32_t cp, lo;
            // A low surrogate may not come first, and a high one must be followed directly by an
            // escaped low one.
            if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (n - i < 2 || p[i] != '\\' || p[i + 1] != 'u') return false;
              i += 2;
              if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            }
          } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
            return false;
          }
          continue;
        }
        if (c < 0x80) {
          ++i;
          continue;
        }
        const auto d = decode_utf8_at(s_, i);
        if (!d.valid) return false;
        i += d.length;
      }
      return false;
    };
    auto skim_number = [&] {
      const std::size_t start = i;
      if (p[i] == '-') ++i;
      if (i >= n) return false;
      std::size_t digits = 0;
      if (p[i] == '0') {
        ++i;
        if (i < n && digit(p[i])) return false;
      } else if (digit(p[i])) {
        while (i < n && digit(p[i])) ++i, ++digits;
      } else {
        return false;
      }
      if (i < n && p[i] == '.') {
        if (++i >= n || !digit(p[i])) return false;
        while (i < n && digit(p[i])) ++i;
      }
      bool exponent = false;
      if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        exponent = true;
        if (++i < n && (p[i] == '+' || p[i] == '-')) ++i;
        if (i >= n || !digit(p[i])) return false;
        while (i < n && digit(p[i])) ++i;
      }
      // Only an exponent or hundreds of digits can pass a double's range.
      if (!exponent && digits < 300) return true;
      Value v;
      const std::size_t saved = i_;
      // number() reads from i_, so it is moved to the number's start and put back afterwards. Both
      // scans must also agree on where the number ends.
      i_ = start;
      const bool ok = this->number(v).has_value() && i_ == i;
      i_ = saved;
      return ok;
    };
    while (true) {
      // A value begins here.
      if (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ws();
      if (i >= n) return false;
      const char c = p[i];
      if (c == '[' || c == '{') {
        // The same limit as in value(), with the containers around this one counted through depth.
        if (depth + top + 1 > options_.max_depth) return false;
        const char closer = c == '[' ? ']' : '}';
        open[top++] = closer;
        ++i;
        if (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ws();
        // An empty container is a finished value and goes on to the loop below. Otherwise an
        // object reads its first key and colon here, and either kind goes round for the value
        // inside.
        if (i < n && p[i] == closer) {
          ++i;
          --top;
        } else if (c == '{') {
          if (i >= n || p[i] != '"' || !skim_string()) return false;
          ws();
          if (i >= n || p[i] != ':') return false;
          ++i;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (!skim_string()) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        // substr stops at the end of the text, so a cut-off word simply compares unequal.
        if (s_.substr(i, word.size()) != word) return false;
        i += word.size();
      } else if (c >= '0' && c <= '9') {
        // A short integer, the usual case, without a call.
        std::size_t j = i + 1;
        if (c != '0') {
          while (j < n && p[j] >= '0' && p[j] <= '9') ++j;
        }
        const char after = j < n ? p[j] : ' ';
        // Anything with a fraction or an exponent, very long, or with a leading zero as in 01 is
        // scanned again from its start by skim_number.
        if (j - i < 300 && after != '.' && after != 'e' && after != 'E' && !(after >= '0' && after <= '9')) {
          i = j;
        } else if (!skim_number()) {
          return false;
        }
      } else if (c == '-') {
        if (!skim_number()) return false;
      } else {
        return false;
      }
      // After a value: the containers it ends, then a comma before the next.
      while (true) {
        // The container that started the skim has closed, so the position is handed back. In
        // {"a":[1]} the ] pops the array, the } then pops the object, and top reaches 0.
        if (top == 0) {
          i_ = i;
          line_ = line;
          line_start_ = line_start;
          return true;
        }
        if (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ws();
        if (i >= n) return false;
        const char d = p[i++];
        // Closing a container completes a value of the one around it, so the loop checks again for
        // a closer or a comma. A closer of the wrong kind is refused as not being a comma.
        if (d == open[top - 1]) {
          --top;
          continue;
        }
          if (d != ',') return false;
        if (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ws();
        if (i < n && (p[i] == ']' || p[i] == '}')) return false;
        // In an object a key and a colon must come before the next value, which the outer loop
        // then reads.
        if (open[top - 1] == '}') {
          if (i >= n || p[i] != '"' || !skim_string()) return false;
          ws();
          if (i >= n || p[i] != ':') return false;
          ++i;
        }
        break;
      }
    }
  }

  // A top-level member just read: key_ names it, its value lies from `begin` to here.
  void noted(Value::Kind kind, std::size_t begin) {
    // A repeated key raises the count, and the range and kind of its last occurrence stay,
    // matching find. begin and end are byte offsets into the text.
    for (auto& k : keys_) {
      if (k.key != key_) continue;
      ++k.count;
      k.kind = kind;
      k.begin = begin;
      k.end = i_;
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // Scans the token by JSON's grammar first and converts afterwards, because from_chars alone
  // would accept forms such as 01. An integer becomes UInt, or Int when negative; a fraction or
  // exponent makes it Float, so 1.0 and 1e2 are floats.
  std::expected<void, Error> number(Value& out) {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a value"));
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && digit(s_[i_])) {
        ++i_;
        return std::unexpected(fail("invalid number"));
      }
    } else if (digit(s_[i_])) {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    } else {
      ++i_;
      return std::unexpected(fail("invalid number"));
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a value"));
      if (!digit(s_[i_])) {
        ++i_;
        return std::unexpected(fail("invalid number"));
      }
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a value"));
      if (!digit(s_[i_])) {
        ++i_;
        return std::unexpected(fail("invalid number"));
      }
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    // An integer too large for 64 bits fails in from_chars and falls through to the double below:
    // 18446744073709551616 becomes a Float.
    if (!is_float) {
      if (negative) {
        std::int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          // "-0" is a float, as negative zero has no integer form.
          if (v == 0) {
            out = Value(-0.0);
          } else {
            out = Value(v);
          }
          return {};
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          out = Value(v);
          return {};
        }
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    // from_chars reports overflow and underflow with the same code and leaves d unset, so the sign
    // of the exponent has to tell them apart: 1e400 fails and 1e-400 becomes 0.0.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      bool tiny = false;
      for (const char* p = b; p < e; ++p) {
        if (*p == 'e' || *p == 'E') {
          tiny = p + 1 < e && p[1] == '-';
          break;
        }
      }
      if (!tiny) return std::unexpected(fail("number out of range"));
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return std::unexpected(fail("number out of range"));
    }
    out = Value(d);
    return {};
  }

  // Reads exactly four hex digits into cp and leaves i_ behind them; after an error cp is not
  // meaningful.
  std::expected<void, Error> hex4(std::uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a string"));
      const int digit = hex_digit_value(s_[i_++]);
      if (digit < 0) return std::unexpected(fail("invalid escape"));
      cp = cp << 4 | static_cast<std::uint32_t>(digit);
    }
    return {};
  }

  // Appends the decoded text to `out` unless it is null.
  std::expected<void, Error> string(std::string* out) {
    ++i_;  // opening quote
    while (true) {
      if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a string"));
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return std::unexpected(fail("EOF while parsing a string"));
        char e = s_[i_++];
        switch (e) {
          case '"': if (out) *out += '"'; break;
          case '\\': if (out) *out += '\\'; break;
          case '/': if (out) *out += '/'; break;
          case 'b': if (out) *out += '\b'; break;
          case 'f': if (out) *out += '\f'; break;
          case 'n': if (out) *out += '\n'; break;
          case 'r': if (out) *out += '\r'; break;
          case 't': if (out) *out += '\t'; break;
          case 'u': {
            std::uint32_t cp;
            if (auto r = hex4(cp); !r) return r;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(fail("lone leading surrogate in hex escape"));
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // Testing i_ + 1 covers both bytes looked at here.
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return std::unexpected(fail("unexpected end of hex escape"));
              }
              i_ += 2;
              std::uint32_t lo;
              if (auto r = hex4(lo); !r) return r;
              if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(fail("lone leading surrogate in hex escape"));
              // Joins the ten low bits of each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            if (out) append_utf8(*out, cp);
            break;
          }
          default: return std::unexpected(fail("invalid escape"));
        }
        continue;
      }
      // This refuses a raw newline as well, so line_ needs no update inside strings.
      if (c < 0x20) {
        ++i_;
        return std::unexpected(fail("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c < 0x80) {
        // Plain ASCII runs are copied whole.
        std::size_t run = i_ + 1;
        while (run < s_.size()) {
          auto r = static_cast<unsigned char>(s_[run]);
          if (r == '"' || r == '\\' || r < 0x20 || r >= 0x80) break;
          ++run;
        }
        if (out) out->append(s_.substr(i_, run - i_));
        i_ = run;
        continue;
      }
      auto d = decode_utf8_at(s_, i_);
      // Bad UTF-8 is an error when reading, whereas the writer replaces it.
      if (!d.valid) {
        i_ += d.length;
        return std::unexpected(fail("invalid unicode code point"));
      }
      if (out) out->append(s_.substr(i_, d.length));
      i_ += d.length;
    }
  }
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, ParseOptions options) {
  return Parser<true>(text, options).run();
}

std::expected<Value::Kind, Error> outline(std::string_view text, std::span<OutlineKey> keys, ParseOptions options) {
  // Clears results left from an earlier call and keeps just the name. If the root turns out not to
  // be an object, the entries stay in this state.
  for (auto& k : keys) k = OutlineKey{k.key};
  return Parser<false>(text, options, keys).run_outline();
}

// ---------------------------------------------------------------- typed reading

namespace {

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string unexpected_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Kind::Float: {
      double d = v.as_double();
      std::string text;
      if (std::isnan(d)) {
        text = "NaN";
      } else if (std::isinf(d)) {
        text = d < 0 ? "-inf" : "inf";
      } else {
        write_plain_number(text, d);
        // write_plain_number prints negative zero without its sign, which would hide what was
        // actually given.
        if (std::signbit(d) && d == 0.0) text = "-0.0";
      }
      return "floating point `" + text + "`";
    }
    // A string read from outside may be any length: an error quotes its start.
    case Value::Kind::String: return "string " + debug_string(excerpt(v.as_string()));
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "";
}

// For a value of the wrong kind; invalid_value is for the right kind with content that is not
// allowed. Both point just behind the value.
Error invalid_type(const Value& v, std::string_view expected) {
  return Error{"invalid type: " + unexpected_text(v) + ", expected " + std::string(expected), v.end};
}

Error invalid_value(const Value& v, std::string_view expected) {
  return Error{"invalid value: " + unexpected_text(v) + ", expected " + std::string(expected), v.end};
}

// There is no value to point at, so the caller supplies the position.
Error missing_field(std::string_view field, Position pos) {
  return Error{"missing field `" + std::string(field) + "`", pos};
}

Error duplicate_field(std::string_view field, Position pos) {
  return Error{"duplicate field `" + std::string(field) + "`", pos};
}

Error unknown_variant(std::string_view given, std::span<const std::string_view> expected, Position pos) {
  // The given text comes from outside and is shortened by excerpt; the expected names are printed
  // in full and in the order passed.
  std::string msg = "unknown variant `" + excerpt(given) + "`, ";
  if (expected.empty()) {
    msg += "there are no variants";
  } else if (expected.size() == 1) {
    msg += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    msg += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    msg += "expected one of ";
    for (std::size_t k = 0; k < expected.size(); ++k) {
      if (k) msg += ", ";
      msg += '`';
      msg += expected[k];
      msg += '`';
    }
  }
  return Error{std::move(msg), pos};
}

Error unknown_variant(std::string_view given, std::initializer_list<std::string_view> expected, Position pos) {
  // The span refers to the list's temporary array, which lives until this call returns.
  return unknown_variant(given, std::span<const std::string_view>(expected.begin(), expected.size()), pos);
}

Error invalid_length(std::size_t len, std::string_view expected, Position pos) {
  return Error{"invalid length " + std::to_string(len) + ", expected " + std::string(expected), pos};
}

// Takes integers too, so 1 is as good as 1.0; large integers may lose precision.
Read<double> read_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.as_double();
}

namespace {

// Integers only: a fraction or exponent is the wrong type, a value outside
// T's range the wrong value.
template <class T>
Read<T> read_integer(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::UInt:
      // Compared as unsigned 64-bit, which can hold each T's maximum: read_u8 refuses 256 and
      // read_i32 refuses 2147483648, both as wrong values.
      if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(v, name));
      }
      return static_cast<T>(v.as_uint());
    case Value::Kind::Int:
      // Int holds negative numbers, so the lower bound is enough, and for an unsigned T such a
      // value is refused.
      if constexpr (std::is_signed_v<T>) {
        if (v.as_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(v.as_int());
      }
      return std::unexpected(invalid_value(v, name));
    default: return std::unexpected(invalid_type(v, name));
  }
}

}  // namespace

Read<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
Read<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Read<std::uint8_t> read_u8(const Value& v) { return read_integer<std::uint8_t>(v, "u8"); }
Read<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }
Read<std::int32_t> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }

Read<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Read<std::string> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

// Returns the index into names of a variant written either as "b" or as {"b":null}. With the names
// a and b both give 1, whereas {"b":1} is an error because the variant carries no data.
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names) {
  auto lookup = [&](const std::string& name, Position pos) -> Read<std::size_t> {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return k;
    }
    return std::unexpected(unknown_variant(name, names, pos));
  };
  if (v.is_string()) return lookup(v.as_string(), v.end);
  if (v.is_object()) {
    const auto& members = v.as_object();
    if (members.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    // Points an unknown name at the key itself, since the value behind it is not at fault.
    auto k = lookup(members[0].key, members[0].key_end);
    if (!k) return k;
    if (!members[0].value.is_null()) return std::unexpected(invalid_type(members[0].value, "unit variant"));
    return k;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace qz::core::json
