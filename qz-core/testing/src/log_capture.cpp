/*
 * Installs a sink that copies log events into a store guarded by a mutex, and answers queries from
 * that store. Writers signal a condition variable, so a test can sleep until an event arrives. The
 * capture and the logger share ownership of the store.
 */
#include "qz_core/testing/log_capture.hpp"

#include <condition_variable>
#include <mutex>

namespace qz::core::testing {

struct LogCapture::Store : log::Sink {
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Event& e) override {
    std::lock_guard lock(mutex);
    // The target and message are copied into strings, so a stored event does not depend on the
    // caller's text.
    events.push_back(LoggedEvent{e.level, std::string(e.target), std::string(e.message), e.fields});
    changed.notify_all();
  }
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LoggedEvent> events;
};

std::string LoggedEvent::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return "<absent>";
}

LogCapture::LogCapture() : store_(std::make_shared<Store>()) { previous_ = log::set_sink(store_); }

// Captures that overlap must end in reverse order, or an older sink is put back too early.
LogCapture::~LogCapture() { log::set_sink(previous_); }

std::vector<LoggedEvent> LogCapture::events() const {
  std::lock_guard lock(store_->mutex);
  return store_->events;
}

std::vector<LoggedEvent> LogCapture::events(std::string_view message) const {
  std::vector<LoggedEvent> out;
  // events() returns a copy with the lock already released, so moving elements out leaves the
  // store intact.
  for (auto& e : events()) {
    if (e.message == message) out.push_back(std::move(e));
  }
  return out;
}

std::size_t LogCapture::count(std::string_view message) const { return events(message).size(); }

std::optional<LoggedEvent> LogCapture::wait_for(std::string_view message, std::chrono::milliseconds timeout,
                                                std::function<bool(const LoggedEvent&)> also) const {
  std::unique_lock lock(store_->mutex);
  std::optional<LoggedEvent> found;
  // The condition is tested before the first sleep, so an event logged earlier counts too. The
  // lock is held while also runs, so also must not log to this sink or query this capture. On
  // time-out found stays empty.
  store_->changed.wait_for(lock, timeout, [&] {
    for (const auto& e : store_->events) {
      if (e.message == message && (!also || also(e))) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace qz::core::testing
