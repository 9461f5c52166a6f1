#pragma once

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qz::core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// One named field of an event, its value already in display form.
struct Field {
  std::string name;
  std::string value;
};

std::string display_number(double v);

template <class T>
Field field(std::string name, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return {std::move(name), value ? "true" : "false"};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {std::move(name), display_number(static_cast<double>(value))};
  } else if constexpr (std::is_integral_v<T>) {
    return {std::move(name), std::to_string(value)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::move(name), std::string(std::string_view(value))};
  } else {
    return {std::move(name), value.to_string()};  // errors and other values by their display text
  }
}

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
};

// Where events go once they pass the filter; installed once by the process.
class Sink {
public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Replaces the global sink; returns the previous one. Without a call, events
// at info and above are written to standard output in the standard line form.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> current_sink();

// The most of a message or of a field's value that a line carries: a longer
// one reaches the sink cut on a character boundary with its length named
// ("abc… (1048576 bytes)"), so that no text from outside decides how long a
// line grows. Every path the system takes (PATH_MAX) and the longest texts of
// our own (the list of strategy names in an error, about 3 KB) fit whole.
inline constexpr std::size_t kMaxTextBytes = 4096;

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Debug, target, message, std::move(fields));
}

std::string_view level_name(Level level);  // "TRACE", "DEBUG", " INFO", " WARN", "ERROR"

// Whether a line's level carries ANSI colour codes.
enum class Color { Plain, Ansi };

// "2026-01-05T09:30:00.123456Z  INFO kavrix_desktop: tray: cache refresh ok total=1200"
std::string format_line(const Event& event, Color color);

// ---- the process logger ----

// The least severe level a directive lets through; Off lets nothing through.
enum class LevelFilter { Trace, Debug, Info, Warn, Error, Off };

// One directive of the filter: a target prefix (empty for every target), the
// fields an event must carry for it to apply, and the level it allows.
struct Directive {
  std::string target;
  std::vector<std::string> fields;
  LevelFilter level = LevelFilter::Trace;
  bool operator==(const Directive&) const = default;
};

// The level filter read from the environment. An event passes when the most
// specific directive that applies to it (longest target prefix, then the one
// with a field list) allows its level; with none that applies it is dropped.
class Filter {
public:
  Filter() = default;  // no directive: nothing passes
  static Filter info_for_all();
  // A comma-separated list of directives: "warn", "4", "kavrix_desktop=debug",
  // "qz_bridge", "kavrix_desktop[{symbol}]=trace"; an empty piece means error.
  // Fails with the reason when any piece cannot be read.
  static std::expected<Filter, std::string> parse(std::string_view text);

  bool allows(Level level, std::string_view target, const std::vector<Field>& fields) const;
  // Whether some event of this level and target could pass, before its fields are known.
  bool may_allow(Level level, std::string_view target) const;

  const std::vector<Directive>& directives() const { return directives_; }

private:
  void add(Directive d);
  std::vector<Directive> directives_;  // most specific first
};

// What the logger takes from the environment: its filter (from the variable
// the application names), whether lines carry colour codes, and the notice to
// print on standard error about a value that had to be ignored. Null pointers
// stand for unset variables.
struct Settings {
  Filter filter;
  Color color = Color::Ansi;
  std::optional<std::string> notice;
};
Settings settings_from(std::string_view filter_variable, const char* filter_value, const char* no_color_value);

// Writes every event its filter lets through as one whole line.
class LineSink final : public Sink {
public:
  LineSink(Filter filter, Color color, std::FILE* out = stdout)
      : filter_(std::move(filter)), color_(color), out_(out) {}
  bool enabled(Level level, std::string_view target) const override { return filter_.may_allow(level, target); }
  void write(const Event& event) override;

private:
  Filter filter_;
  Color color_;
  std::FILE* out_;
  std::mutex mutex_;
};

// Installs the process logger from the variable `filter_variable` and
// NO_COLOR, printing any notice on standard error. A process installs it once;
// a second call fails with "Unable to install global subscriber".
std::expected<void, std::string> install_global_logger(std::string_view filter_variable);

}  // namespace qz::core::log
