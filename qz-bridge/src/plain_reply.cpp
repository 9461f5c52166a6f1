#include "plain_reply.hpp"

#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/protocol.hpp"

#include <charconv>
#include <cmath>

namespace qz::bridge::detail {

namespace json = core::json;

namespace {

// A number as the JSON parser would hold it.
struct Number {
  json::Value::Kind kind;
  std::int64_t i;
  std::uint64_t u;
  double d;

  double as_double() const {
    switch (kind) {
      case json::Value::Kind::Int: return static_cast<double>(i);
      case json::Value::Kind::UInt: return static_cast<double>(u);
      default: return d;
    }
  }
  json::Value value() const {
    switch (kind) {
      case json::Value::Kind::Int: return json::Value(i);
      case json::Value::Kind::UInt: return json::Value(u);
      default: return json::Value(d);
    }
  }
};

// One member value of a candle: a number, a string, or something else.
struct Scalar {
  enum class Kind { Absent, Number, String, Other } kind = Kind::Absent;
  Number number;          // when a number
  std::string_view text;  // when a string
};

class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<PlainCandleReply> reply() {
    PlainCandleReply out;
    bool id = false, success = false, data = false, error = false;
    if (!eat('{')) return std::nullopt;
    while (true) {
      space();
      std::string_view key;
      if (!string(key) || !colon()) return std::nullopt;
      // Each member once; any other member (a "type" above all, which
      // other forms of line carry) leaves the line to the general path.
      if (key == "id" && !id) {
        std::string_view v;
        if (!string(v)) return std::nullopt;
        out.id = v;
        id = true;
      } else if (key == "success" && !success) {
        if (literal("true")) {
          out.success = true;
        } else if (!literal("false")) {
          return std::nullopt;
        }
        success = true;
      } else if (key == "error" && !error) {
        std::string_view v;
        if (string(v)) {
          out.error = std::string(v);
        } else if (!literal("null")) {
          return std::nullopt;
        }
        error = true;
      } else if (key == "data" && !data) {
        if (!candles(out.candles)) return std::nullopt;
        data = true;
      } else {
        return std::nullopt;
      }
      space();
      if (eat('}')) break;
      if (!eat(',')) return std::nullopt;
    }
    space();
    if (i_ != s_.size() || !id || !success || !data) return std::nullopt;
    return out;
  }

private:
  std::string_view s_;
  std::size_t i_ = 0;

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The scanning loops work on locals: the reader's own position would
  // otherwise be reloaded after every store of a number.
  void space() {
    const char* d = s_.data();
    std::size_t i = i_;
    while (i < s_.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
    i_ = i;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool colon() {
    space();
    if (!eat(':')) return false;
    space();
    return true;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A string without escapes, of printable ASCII and DEL.
  bool string(std::string_view& out) {
    const char* d = s_.data();
    const std::size_t n = s_.size();
    std::size_t i = i_;
    if (i >= n || d[i] != '"') return false;
    const std::size_t start = ++i;
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(d[i]);
      if (c == '"') {
        out = std::string_view(d + start, i - start);
        i_ = i + 1;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    return false;
  }

  // JSON's number grammar without an exponent, kept to lengths that cannot
  // overflow; integers of up to 18 digits.
  bool number(Number& out) {
    const char* d = s_.data();
    const std::size_t n = s_.size();
    std::size_t i = i_;
    const std::size_t start = i;
    const bool negative = i < n && d[i] == '-';
    if (negative) ++i;
    if (i >= n) return false;
    // The first 19 digits, which a 64-bit integer holds.
    std::uint64_t m = 0;
    std::size_t digits = 0;
    auto take = [&] {
      if (digits < 19) m = m * 10 + static_cast<std::uint64_t>(d[i] - '0');
      ++digits;
      ++i;
    };
    if (d[i] == '0') {
      take();
      if (i < n && digit(d[i])) return false;
    } else if (digit(d[i])) {
      while (i < n && digit(d[i])) take();
    } else {
      return false;
    }
    const std::size_t int_digits = digits;
    bool fraction = false;
    if (i < n && d[i] == '.') {
      ++i;
      if (i >= n || !digit(d[i])) return false;
      while (i < n && digit(d[i])) take();
      fraction = true;
    }
    if (i < n && (d[i] == 'e' || d[i] == 'E')) return false;
    i_ = i;
    if (!fraction) {
      if (digits > 18) return false;
      if (!negative) {
        out.kind = json::Value::Kind::UInt;
        out.u = m;
      } else if (m == 0) {
        out.kind = json::Value::Kind::Float;  // "-0" reads as negative zero
        out.d = -0.0;
      } else {
        out.kind = json::Value::Kind::Int;
        out.i = -static_cast<std::int64_t>(m);
      }
      return true;
    }
    out.kind = json::Value::Kind::Float;
    if (digits <= 15) {
      // Digits and a power of ten both exact in a double: one division,
      // correctly rounded, is what from_chars gives too.
      static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      const double v = static_cast<double>(m) / kPowers[digits - int_digits];
      out.d = negative ? -v : v;
      return true;
    }
    if (i - start > 40) return false;
    double v;
    auto r = std::from_chars(d + start, d + i, v);
    if (r.ec != std::errc() || r.ptr != d + i || !std::isfinite(v)) return false;
    out.d = v;
    return true;
  }

  bool scalar(Scalar& out) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') {
      out.kind = Scalar::Kind::String;
      return string(out.text);
    }
    if (c == '-' || digit(c)) {
      out.kind = Scalar::Kind::Number;
      return number(out.number);
    }
    out.kind = Scalar::Kind::Other;
    return literal("null") || literal("true") || literal("false");
  }

  bool candles(std::vector<core::Candle>& out) {
    if (!eat('[')) return false;
    space();
    if (eat(']')) return true;
    // Room for the expert advisor's candles (about 100 bytes each) at once.
    out.reserve((s_.size() - i_) / 96 + 1);
    while (true) {
      space();
      core::Candle c;
      if (!usual_candle(c) && !candle(c)) return false;
      out.push_back(c);
      space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  // The expert advisor's own layout: its members in its order, no white
  // space. False, with the position kept, for any other.
  bool usual_candle(core::Candle& c) {
    const std::size_t at = i_;
    if (usual_candle_here(c)) return true;
    i_ = at;
    return false;
  }
  bool usual_candle_here(core::Candle& c) {
    constexpr std::size_t kTimeLength = 19;  // "YYYY.MM.DD HH:MM:SS"
    if (!literal(R"({"time":")") || s_.size() - i_ <= kTimeLength || s_[i_ + kTimeLength] != '"') return false;
    const std::string_view text = s_.substr(i_, kTimeLength);
    for (char ch : text) {
      if (ch < 0x20 || ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    auto t = parse_ea_time(text);
    if (!t) return false;
    c.time = *t;
    i_ += kTimeLength + 1;
    Number n;
    auto member = [&](std::string_view start, double& into) {
      if (!literal(start) || !number(n)) return false;
      into = n.as_double();
      return true;
    };
    double volume;
    if (!member(R"(,"open":)", c.open) || !member(R"(,"high":)", c.high) || !member(R"(,"low":)", c.low) ||
        !member(R"(,"close":)", c.close) || !member(R"(,"tickVolume":)", volume) || !eat('}')) {
      return false;
    }
    c.tick_volume = volume;
    c.volume = std::nullopt;
    return true;
  }

  // One flat candle object; of a member given twice the last counts, as in
  // the general path.
  bool candle(core::Candle& c) {
    Scalar time, open, high, low, close, tick_volume, tick_volume_snake, volume;
    if (!eat('{')) return false;
    while (true) {
      space();
      std::string_view key;
      if (!string(key) || !colon()) return false;
      // A candle's members, told apart by their first letter before a full compare.
      Scalar* field = nullptr;
      auto is = [&](std::string_view name, Scalar& into) {
        if (key == name) field = &into;
      };
      switch (key.empty() ? '\0' : key[0]) {
        case 't':
          is("time", time);
          is("tickVolume", tick_volume);
          is("tick_volume", tick_volume_snake);
          if (key == "type") return false;
          break;
        case 'o': is("open", open); break;
        case 'h': is("high", high); break;
        case 'l': is("low", low); break;
        case 'c': is("close", close); break;
        case 'v': is("volume", volume); break;
        default: break;
      }
      Scalar ignored;
      if (!scalar(field ? *field : ignored)) return false;
      space();
      if (eat('}')) break;
      if (!eat(',')) return false;
    }
    if (time.kind == Scalar::Kind::String) {
      auto t = parse_ea_time(time.text);
      if (!t) return false;
      c.time = *t;
    } else if (time.kind == Scalar::Kind::Number) {
      auto t = candle_time_of(time.number.value());
      if (!t) return false;
      c.time = *t;
    } else {
      return false;
    }
    const Scalar* prices[] = {&open, &high, &low, &close};
    double* into[] = {&c.open, &c.high, &c.low, &c.close};
    for (std::size_t k = 0; k < 4; ++k) {
      if (prices[k]->kind != Scalar::Kind::Number) return false;
      *into[k] = prices[k]->number.as_double();
    }
    auto number_of = [](const Scalar& s) -> std::optional<double> {
      if (s.kind == Scalar::Kind::Number) return s.number.as_double();
      return std::nullopt;
    };
    c.tick_volume = number_of(tick_volume);
    if (!c.tick_volume) c.tick_volume = number_of(tick_volume_snake);
    c.volume = number_of(volume);
    return true;
  }
};

}  // namespace

std::optional<PlainCandleReply> read_plain_candle_reply(std::string_view line) {
  const std::string_view text = trim_line(line);
  if (text.empty()) return std::nullopt;
  // What the trim took off is checked for UTF-8 by the general path too.
  const auto before = static_cast<std::size_t>(text.data() - line.data());
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (k == before) k += text.size();
    if (k < line.size() && static_cast<unsigned char>(line[k]) >= 0x80) return std::nullopt;
  }
  return Reader(text).reply();
}

}  // namespace qz::bridge::detail
