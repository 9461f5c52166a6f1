#include "qz_core/log.hpp"

#include "qz_core/json.hpp"
#include "qz_core/time.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qz::core::log {
namespace {

class StdoutSink final : public Sink {
public:
  bool enabled(Level level, std::string_view) const override { return level >= Level::Info; }
  void write(const Event& event) override {
    std::string line = format_line(event, false);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

private:
  std::mutex mutex_;
};

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink = std::make_shared<StdoutSink>();
  return sink;
}

}  // namespace

std::string display_number(double v) { return json::number_text(v); }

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
  auto sink = current_sink();
  if (!sink || !sink->enabled(level, target)) return;
  sink->write(Event{level, target, message, fields});
}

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

std::string format_line(const Event& event, bool color) {
  using namespace std::chrono;
  // Always six fraction digits, whatever the value.
  auto now_us = time_point_cast<microseconds>(now_utc());
  auto secs = floor<seconds>(now_us);
  std::string line = format_rfc3339(secs);
  line.pop_back();
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>((now_us - secs).count()));
  line += frac;
  line += ' ';
  if (color) {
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
  line += event.message;
  for (const auto& f : event.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  return line;
}

}  // namespace qz::core::log
