#pragma once

// The long-running background services (bundle refresher, earnings
// reporter): the time and pauses they take from a clock, and the threads they
// run on, apart from the command tasks so they never hold a command's place.
// In the application the pause is a real one that only a stop ends early;
// tests drive the clock by hand.

#include "kavrix_desktop/task_runner.hpp"
#include "qz_core/time.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kavrix::desktop {

class TaskClock {
public:
  virtual ~TaskClock() = default;
  virtual qz::core::Timestamp now() = 0;
  // Waits `duration`; false when the tasks are being stopped (the task then ends).
  virtual bool sleep_for(std::chrono::seconds duration) = 0;
  virtual void stop() = 0;
};

class SystemTaskClock final : public TaskClock {
public:
  qz::core::Timestamp now() override { return qz::core::now_utc(); }
  bool sleep_for(std::chrono::seconds duration) override;
  void stop() override;

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// The services run until the process ends. Destroying this (as tests do)
// stops the clock first, then waits for the services to notice and end.
class BackgroundTasks {
public:
  explicit BackgroundTasks(std::shared_ptr<TaskClock> clock) : clock_(std::move(clock)) {}
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { clock_->stop(); }

  void spawn(std::function<void(TaskClock&)> service) {
    runner_.spawn([clock = clock_, service = std::move(service)] { service(*clock); });
  }

private:
  std::shared_ptr<TaskClock> clock_;
  TaskRunner runner_;  // destroyed first: waits for the services after the stop
};

}  // namespace kavrix::desktop
