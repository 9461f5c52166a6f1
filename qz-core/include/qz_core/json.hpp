#pragma once

// The system's JSON conventions: a parser that keeps duplicate members and
// source positions (so record readers can refuse a field given twice and say
// where reading stopped), a writer with our number and string forms, and the
// typed-reading helpers whose error texts every record reader shares.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qz::core::json {

// 1-based line and column where reading of a value stopped; 0 when unknown
// (values built in memory or converted from nlohmann).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
  bool operator==(const Position&) const = default;
};

// An error of the JSON reader or writer.
struct Error {
  std::string message;
  Position pos;
  // The message, followed by " at line L column C" when the position is known.
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // text order; duplicates are kept

class Value {
public:
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

  // Constructors are defined below Member: a member initialiser needs the
  // variant's destructor, which needs Member complete (clang checks this).
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int v);
  Value(std::int64_t v);   // non-negative values are stored as UInt
  Value(std::uint64_t v);
  Value(double v);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { auto k = kind(); return k == Kind::Int || k == Kind::UInt || k == Kind::Float; }
  bool is_integer() const { auto k = kind(); return k == Kind::Int || k == Kind::UInt; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Unchecked accessors: call only after testing the kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }    // Kind::Int (negative)
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); } // Kind::UInt
  double as_double() const;  // any number, converted
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // The last member with this key (later duplicates win, as in a map), or nullptr.
  const Value* find(std::string_view key) const;

  Position end;  // where reading of this value stopped, when it came from text

  bool operator==(const Value& other) const;  // structural; positions are ignored

private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
               std::vector<Value>, std::vector<Member>>
      data_;
};

struct Member {
  std::string key;
  Value value;
  Position key_end;  // where the key ended, for "duplicate field" errors
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(int v) : Value(static_cast<std::int64_t>(v)) {}
inline Value::Value(std::uint64_t v) : data_(v) {}
inline Value::Value(double v) : data_(v) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

struct ParseOptions {
  std::size_t max_depth = 128;
  // What the value's allocations may take (vectors' room, long strings);
  // past it reading stops with "memory limit exceeded".
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// One JSON value followed only by whitespace. Integers without fraction or
// exponent are Int/UInt when they fit 64 bits, otherwise Float.
std::expected<Value, Error> parse(std::string_view text, ParseOptions options = {});

// A top-level member asked of outline(): how often the key occurs, and the
// kind and place of its last value (text.substr(begin, end - begin)).
struct OutlineKey {
  std::string_view key;
  std::size_t count = 0;
  Value::Kind kind = Value::Kind::Null;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Reads the text as parse() does, with the same errors at the same places,
// without building anything: gives the value's kind and, for an object, fills
// in the keys asked. Takes no memory beyond the longest top-level key.
std::expected<Value::Kind, Error> outline(std::string_view text, std::span<OutlineKey> keys, ParseOptions options = {});

// ---- writing ----

// Compact JSON of a double: shortest round-trip digits; positional when the
// decimal exponent is -5..15 (whole values get ".0"), else "1e+16", "1e-6";
// non-finite values as null.
void write_number(std::string& out, double v);
std::string number_text(double v);
// Plain positional decimal, never an exponent (for peers that read only digits,
// '.' and '-'); shortest digits that read back to the same value.
void write_plain_number(std::string& out, double v);
// A quoted JSON string escaping only '"', '\\' and control characters;
// invalid UTF-8 is replaced by U+FFFD.
void write_string(std::string& out, std::string_view s);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// Compact text. Our Value keeps member order; nlohmann::json objects come out
// in sorted key order (command results); ordered_json in insertion order.
std::string to_string(const Value& v);
std::string to_string(const nlohmann::json& v);
std::string to_string(const nlohmann::ordered_json& v);
void write(std::string& out, const Value& v);
void write(std::string& out, const nlohmann::json& v);
void write(std::string& out, const nlohmann::ordered_json& v);

// Objects with keys in ascending byte order, recursively (duplicates: last wins).
Value sorted(const Value& v);

nlohmann::json to_nlohmann(const Value& v);  // duplicates: last wins
Value from_nlohmann(const nlohmann::json& v);
Value from_nlohmann(const nlohmann::ordered_json& v);

// ---- typed reading ----
// Error texts follow one scheme everywhere:
//   "invalid type: floating point `60.5`, expected u64"
//   "invalid value: integer `-1`, expected u64"
//   "missing field `symbol`", "duplicate field `id`"
//   "unknown variant `SEQUENTIAL`, expected `sequential` or `parallel`"
//   "unknown variant `x`, expected one of `a`, `b`, `c`"
//   "invalid length 24, expected struct BotConfig with 28 elements"
// A quoted string longer than core::kExcerptBytes is quoted by its start and
// its length: "invalid type: string \"abc… (1048576 bytes)\", expected f64".

// How a value is named in an invalid-type or invalid-value message:
// "null", "boolean `true`", "integer `5`", "floating point `60.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected_text(const Value& v);

Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error missing_field(std::string_view field, Position pos = {});
Error duplicate_field(std::string_view field, Position pos = {});
Error unknown_variant(std::string_view given, std::span<const std::string_view> expected, Position pos = {});
Error unknown_variant(std::string_view given, std::initializer_list<std::string_view> expected, Position pos = {});
Error invalid_length(std::size_t len, std::string_view expected, Position pos = {});

template <class T>
using Read = std::expected<T, Error>;

Read<double> read_f64(const Value& v);        // any number
Read<std::uint64_t> read_u64(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
Read<std::uint8_t> read_u8(const Value& v);
Read<std::int64_t> read_i64(const Value& v);
Read<std::int32_t> read_i32(const Value& v);
Read<bool> read_bool(const Value& v);
Read<std::string> read_string(const Value& v);

// null gives none, anything else goes to the reader.
template <class F>
auto read_optional(const Value& v, F&& reader) -> Read<std::optional<typename decltype(reader(v))::value_type>> {
  using T = typename decltype(reader(v))::value_type;
  if (v.is_null()) return std::optional<T>{};
  auto r = reader(v);
  if (!r) return std::unexpected(std::move(r).error());
  return std::optional<T>{std::move(r).value()};
}

// A sequence of T read element by element.
template <class F>
auto read_list(const Value& v, F&& reader) -> Read<std::vector<typename decltype(reader(v))::value_type>> {
  using T = typename decltype(reader(v))::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    auto r = reader(e);
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// A unit enumeration by name: a string, or the one-member object form
// {"name": null}. Gives the index of the name in `names`.
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names);

enum class Duplicates { Allow, Reject };

// Walks an object's members in text order. `on_field(key, value)` returns
// true for a key the record knows, false to skip it; with Duplicates::Reject a
// known key seen twice fails with "duplicate field". A value that is not an
// object fails with the invalid-type message naming `expecting`
// (as "struct BotConfig").
template <class F>
std::expected<void, Error> read_members(const Value& v, std::string_view expecting, Duplicates dup, F&& on_field) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, expecting));
  std::vector<std::string_view> seen;  // known keys met so far
  for (const auto& m : v.as_object()) {
    if (dup == Duplicates::Reject) {
      for (auto s : seen) {
        if (s == m.key) return std::unexpected(duplicate_field(m.key, m.key_end));
      }
    }
    std::expected<bool, Error> known = on_field(std::string_view(m.key), m.value);
    if (!known) return std::unexpected(std::move(known).error());
    if (*known) seen.push_back(m.key);
  }
  return {};
}

}  // namespace qz::core::json
