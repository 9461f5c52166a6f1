#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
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

// "2026-01-05T09:30:00.123456Z  INFO kavrix_desktop: tray: cache refresh ok total=1200"
std::string format_line(const Event& event, bool color);

}  // namespace qz::core::log
