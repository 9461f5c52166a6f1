#pragma once

// Collects log events for a test and restores the previous sink afterwards.

#include "qz_core/log.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qz::bridge::testing {

struct LoggedEvent {
  core::log::Level level;
  std::string target;
  std::string message;
  std::vector<core::log::Field> fields;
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
  std::vector<LoggedEvent> events(std::string_view message) const;
  std::size_t count(std::string_view message) const;
  // The first event with this message (and matching `also`), waiting for it.
  std::optional<LoggedEvent> wait_for(std::string_view message,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                      std::function<bool(const LoggedEvent&)> also = {}) const;

  struct Store;

private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<core::log::Sink> previous_;
};

// Waits until pred() holds; false when it did not within the time-out.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qz::bridge::testing
