#pragma once

// Collects every log event while it exists and restores the previous sink
// afterwards.

#include "qz_core/log.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::core::testing {

struct LoggedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<log::Field> fields;
  // The field's value, or "<absent>".
  std::string field(std::string_view name) const;
};

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedEvent> events() const;
  // The events with exactly this message, in the order logged.
  std::vector<LoggedEvent> events(std::string_view message) const;
  std::size_t count(std::string_view message) const;
  // The first event with this message (and matching `also`), waiting for it.
  std::optional<LoggedEvent> wait_for(std::string_view message,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                      std::function<bool(const LoggedEvent&)> also = {}) const;

  struct Store;

private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<log::Sink> previous_;
};

}  // namespace qz::core::testing
