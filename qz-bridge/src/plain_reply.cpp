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
  json::Value::Kind kind = json::Value::Kind::Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;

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
  Number number;
  std::string_view text;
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

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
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
    if (!eat('"')) return false;
    const std::size_t start = i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++i_;
    }
    return false;
  }

  // JSON's number grammar without an exponent, kept to lengths that cannot
  // overflow; integers of up to 18 digits.
  bool number(Number& out) {
    const std::size_t start = i_;
    const bool negative = eat('-');
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && digit(s_[i_])) return false;
    } else if (digit(s_[i_])) {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    } else {
      return false;
    }
    const std::size_t int_end = i_;
    bool fraction = false;
    if (eat('.')) {
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
      fraction = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) return false;
    if (!fraction) {
      const std::size_t first = start + (negative ? 1 : 0);
      if (int_end - first > 18) return false;
      std::uint64_t v = 0;
      for (std::size_t k = first; k < int_end; ++k) v = v * 10 + static_cast<std::uint64_t>(s_[k] - '0');
      if (!negative) {
        out.kind = json::Value::Kind::UInt;
        out.u = v;
      } else if (v == 0) {
        out.kind = json::Value::Kind::Float;  // "-0" reads as negative zero
        out.d = -0.0;
      } else {
        out.kind = json::Value::Kind::Int;
        out.i = -static_cast<std::int64_t>(v);
      }
      return true;
    }
    if (i_ - start > 40) return false;
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return false;
    out.kind = json::Value::Kind::Float;
    out.d = d;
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
    while (true) {
      space();
      core::Candle c;
      if (!candle(c)) return false;
      out.push_back(c);
      space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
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
      Scalar* field = nullptr;
      if (key == "time") {
        field = &time;
      } else if (key == "open") {
        field = &open;
      } else if (key == "high") {
        field = &high;
      } else if (key == "low") {
        field = &low;
      } else if (key == "close") {
        field = &close;
      } else if (key == "tickVolume") {
        field = &tick_volume;
      } else if (key == "tick_volume") {
        field = &tick_volume_snake;
      } else if (key == "volume") {
        field = &volume;
      } else if (key == "type") {
        return false;
      }
      Scalar value;
      if (!scalar(value)) return false;
      if (field) *field = value;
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
