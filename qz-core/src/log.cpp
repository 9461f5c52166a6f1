/*
 * Turns log calls into single text lines and decides which of them are written. emit takes its own
 * reference to the process-wide sink, asks it whether the level and target can pass, shortens long
 * texts and hands over the event; LineSink then applies its Filter to the fields as well, formats
 * the line and writes it. The sink slot is shared by all threads and is read and replaced under
 * one mutex. install_global_logger builds the filter and colour from environment variables and
 * puts its sink in place; until then a default sink serves.
 */
#include "qz_core/log.hpp"

#include "qz_core/json.hpp"
#include "qz_core/time.hpp"

#include "qz_core/error.hpp"
#include "qz_core/text.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qz::core::log {
namespace {

// A function-local static is built on first use, so logging works even from the initializers of
// other static objects.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
// Until the process installs its logger: info and above, no colour.
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink = std::make_shared<LineSink>(Filter::info_for_all(), Color::Plain);
  return sink;
}

// Text counts as valid when sanitizing leaves it unchanged.
bool valid_utf8(std::string_view s) { return json::sanitize_utf8(s) == s; }

// Takes a level name in any ASCII case or one digit, where a higher digit lets more through: "0"
// is off, "3" is info. Anything else gives nullopt, which parse_directive takes to mean a target
// name.
std::optional<LevelFilter> parse_level(std::string_view text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
    static constexpr LevelFilter by_digit[] = {LevelFilter::Off,  LevelFilter::Error, LevelFilter::Warn,
                                               LevelFilter::Info, LevelFilter::Debug, LevelFilter::Trace};
    return by_digit[text[0] - '0'];
  }
  const std::string lower = ascii_lower(text);
  if (lower == "off") return LevelFilter::Off;
  if (lower == "error") return LevelFilter::Error;
  if (lower == "warn") return LevelFilter::Warn;
  if (lower == "info") return LevelFilter::Info;
  if (lower == "debug") return LevelFilter::Debug;
  if (lower == "trace") return LevelFilter::Trace;
  return std::nullopt;
}

// The casts compare two different enums, so both must number their levels in the same order,
// rising with severity. Off is tested by itself because it refuses even errors.
bool level_passes(Level level, LevelFilter filter) {
  return filter != LevelFilter::Off && static_cast<int>(level) >= static_cast<int>(filter);
}

std::string bad(std::string_view piece, std::string_view why) {
  return "invalid filter directive \"" + std::string(piece) + "\": " + std::string(why);
}

// piece is the whole directive and serves only the error text; text is what follows the first '='.
// An empty level, as in "db=", is an error too.
std::expected<LevelFilter, std::string> level_after_equals(std::string_view piece, std::string_view text) {
  if (text.find('=') != std::string_view::npos) return std::unexpected(bad(piece, "more than one '='"));
  auto level = parse_level(text);
  if (!level) {
    return std::unexpected(bad(piece, "unknown level \"" + std::string(text) +
                                          "\", expected one of off, error, warn, info, debug, trace or a digit "
                                          "from 0 to 5"));
  }
  return *level;
}

// Forms accepted: empty, a level, a target, target=level, and target[{name}] with or without
// =level. The '[' is looked for before '=', so a field list is never mistaken for a level.
std::expected<Directive, std::string> parse_directive(std::string_view piece) {
  Directive d;
  // An empty piece is valid and means errors only, for every target.
  if (piece.empty()) {
    d.level = LevelFilter::Error;
    return d;
  }
  if (auto open = piece.find('['); open != std::string_view::npos) {
    if (open + 1 >= piece.size() || piece[open + 1] != '{') {
      return std::unexpected(bad(piece, "a field list is written [{name,...}]"));
    }
    // For "db[{id}]=warn", open is 2 and close is 6, so the names are the 2 characters from
    // position 4, "id", and the rest starts at 8 with "=warn".
    auto close = piece.find("}]", open + 2);
    if (close == std::string_view::npos) return std::unexpected(bad(piece, "unclosed field list"));
    d.target = std::string(piece.substr(0, open));
    std::string_view names = piece.substr(open + 2, close - open - 2);
    while (!names.empty()) {
      auto comma = names.find(',');
      auto name = names.substr(0, comma);
      if (name.empty() || name.find('=') != std::string_view::npos) {
        return std::unexpected(bad(piece, "a field list holds field names"));
      }
      d.fields.emplace_back(name);
      names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    std::string_view rest = piece.substr(close + 2);
    if (rest.empty()) return d;  // a target with fields enables it at trace
    if (rest[0] != '=') return std::unexpected(bad(piece, "expected '=' and a level after the field list"));
    d.level = QZ_TRY(level_after_equals(piece, rest.substr(1)));
    return d;
  }
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // A level name wins over a target of the same name: "debug" sets the level for everything,
    // while "db" names a target.
    if (auto level = parse_level(piece)) {
      d.level = *level;
    } else {
      d.target = std::string(piece);  // a bare target: everything of it
    }
    return d;
  }
  d.target = std::string(piece.substr(0, eq));
  d.level = QZ_TRY(level_after_equals(piece, piece.substr(eq + 1)));
  return d;
}

// A plain text prefix, with no regard to separators: "db" covers "db::pool" and also "dbx". An
// empty target covers everything.
bool applies(const Directive& d, std::string_view target) { return target.starts_with(d.target); }

// Every name listed must be present in the event; values are not looked at. An empty list is met
// by any event.
bool carries(const Directive& d, const std::vector<Field>& fields) {
  for (const auto& name : d.fields) {
    bool found = false;
    for (const auto& f : fields) found = found || f.name == name;
    if (!found) return false;
  }
  return true;
}

}  // namespace

Filter Filter::info_for_all() {
  Filter f;
  f.add(Directive{"", {}, LevelFilter::Info});
  return f;
}

// One bad directive fails the whole text. Empty text still goes through the loop once and gives a
// filter that passes errors only, unlike a default-made Filter, which passes nothing.
std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    auto comma = text.find(',');
    auto d = parse_directive(text.substr(0, comma));
    if (!d) return std::unexpected(std::move(d).error());
    f.add(std::move(*d));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return f;
}

// Keeps directives_ ordered from most to least specific, which allows and may_allow rely on:
// longer targets first, then longer field lists.
void Filter::add(Directive d) {
  // Field order does not matter when two directives are compared.
  auto same = [&](const Directive& o) {
    if (o.target != d.target || o.fields.size() != d.fields.size()) return false;
    for (const auto& name : d.fields) {
      if (std::find(o.fields.begin(), o.fields.end(), name) == o.fields.end()) return false;
    }
    return true;
  };
  // A later directive for the same target and fields replaces the earlier one.
  std::erase_if(directives_, same);
  directives_.push_back(std::move(d));
  std::stable_sort(directives_.begin(), directives_.end(), [](const Directive& a, const Directive& b) {
    if (a.target.size() != b.target.size()) return a.target.size() > b.target.size();
    return a.fields.size() > b.fields.size();
  });
}

// The first directive that matches decides, even when it refuses. With "info,db=warn", an info
// event from "db" meets the "db" directive first and is dropped, though the general one would pass
// it.
bool Filter::allows(Level level, std::string_view target, const std::vector<Field>& fields) const {
  for (const auto& d : directives_) {
    if (applies(d, target) && carries(d, fields)) return level_passes(level, d.level);
  }
  return false;
}

// An early test without the fields, which may say yes to an event that allows later refuses, but
// must not say no to one it would pass.
bool Filter::may_allow(Level level, std::string_view target) const {
  bool any = false;
  for (const auto& d : directives_) {
    if (!applies(d, target)) continue;
    any = any || level_passes(level, d.level);
    // A directive without fields catches every event that gets this far, so those after it can
    // never decide.
    if (d.fields.empty()) return any;
  }
  return any;
}

// Works only on the values passed in, where a null pointer means the variable is unset. Text that
// is not valid UTF-8 falls back to info for all, while text that does not parse leaves an empty
// filter.
Settings settings_from(std::string_view filter_variable, const char* filter_value, const char* no_color_value) {
  Settings s;
  // NO_COLOR counts only when set, readable and not empty.
  if (no_color_value != nullptr && *no_color_value != '\0' && valid_utf8(no_color_value)) s.color = Color::Plain;

  if (filter_value == nullptr) {
    s.filter = Filter::info_for_all();
  } else if (!valid_utf8(filter_value)) {
    s.notice = "ignoring " + std::string(filter_variable) + ": its value is not valid Unicode";
    s.filter = Filter::info_for_all();
  } else if (auto parsed = Filter::parse(filter_value)) {
    s.filter = std::move(*parsed);
  } else {
    // The whole value is dropped and nothing is logged, so a typo is noticed.
    s.notice = "ignoring " + std::string(filter_variable) + " \"" + filter_value + "\": " + parsed.error();
    s.filter = Filter{};
  }
  return s;
}

void LineSink::write(const Event& event) {
  if (!filter_.allows(event.level, event.target, event.fields)) return;
  std::string line = format_line(event, color_);
  // The line is finished before the lock is taken, so threads wait for each other only during
  // output, and one fwrite carries text and newline together.
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::expected<void, std::string> install_global_logger(std::string_view filter_variable) {
  static std::atomic<bool> installed{false};
  // exchange lets exactly one caller through, even when several threads race; later calls fail
  // without touching the sink.
  if (installed.exchange(true)) return std::unexpected(std::string("Unable to install global subscriber"));
  Settings s = settings_from(filter_variable, std::getenv(std::string(filter_variable).c_str()), std::getenv("NO_COLOR"));
  // The notice goes straight to stderr because the new filter may be empty and would drop it.
  if (s.notice) {
    std::string line = *s.notice + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  set_sink(std::make_shared<LineSink>(std::move(s.filter), s.color));
  return {};
}

std::string display_number(double v) { return json::number_text(v); }

// Returns the previous sink so that the caller can restore it. A null sink turns logging off. An
// emit already under way may still write to the old sink, which its own reference keeps alive.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex());
  auto old = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return old;
}

std::shared_ptr<Sink> current_sink() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  // The sink is used outside the slot's lock, so slow output does not block set_sink or other
  // callers.
  auto sink = current_sink();
  if (!sink || !sink->enabled(level, target)) return;
  // message is only a view, so the shortened text needs an owner that lives until write returns.
  std::string cut_message;
  if (message.size() > kMaxTextBytes) message = cut_message = excerpt(message, kMaxTextBytes);
  for (auto& f : fields) {
    if (f.value.size() > kMaxTextBytes) f.value = excerpt(f.value, kMaxTextBytes);
  }
  sink->write(Event{level, target, message, fields});
}

// Names are padded to five characters so that the text after them lines up.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "";
}

namespace {

// A value from outside (a symbol, a file name) must not end the line early or
// send the terminal its own codes: control characters, C1 ones included, are
// written as escapes.
void append_escaped(std::string& line, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  auto escape = [&](unsigned c) {
    line += "\\u{";
    if (c >= 0x10) line += digits[c >> 4];
    line += digits[c & 0xF];
    line += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would pass
    // for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      escape(static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F in UTF-8
    } else {
      line += static_cast<char>(c);
    }
  }
}

}  // namespace

// Builds time, level, target, message and fields as "<time>  INFO db: opened id=7", without a
// newline.
std::string format_line(const Event& event, Color color) {
  using namespace std::chrono;
  // Always six fraction digits, whatever the value.
  auto now_us = time_point_cast<microseconds>(now_utc());
  // floor keeps the remainder from 0 to 999999 even before 1970: a quarter second before the epoch
  // gives second -1 and fraction 750000.
  auto secs = floor<seconds>(now_us);
  std::string line = format_rfc3339(secs);
  // The closing zone letter comes off so that the fraction can go before it; the format below puts
  // Z back.
  line.pop_back();
  char frac[32];  // room for any value of the type, though it is below a million
  std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>((now_us - secs).count()));
  line += frac;
  line += ' ';
  if (color == Color::Ansi) {
    const char* code = "";
    switch (event.level) {
      case Level::Trace: code = "\x1b[35m"; break;
      case Level::Debug: code = "\x1b[34m"; break;
      case Level::Info: code = "\x1b[32m"; break;
      case Level::Warn: code = "\x1b[33m"; break;
      case Level::Error: code = "\x1b[31m"; break;
    }
    line += code;
    line += level_name(event.level);
    line += "\x1b[0m";
  } else {
    line += level_name(event.level);
  }
  line += ' ';
  line += event.target;
  line += ": ";
  append_escaped(line, event.message);
  for (const auto& f : event.fields) {
    line += ' ';
    append_escaped(line, f.name);
    line += '=';
    append_escaped(line, f.value);
  }
  return line;
}

}  // namespace qz::core::log
