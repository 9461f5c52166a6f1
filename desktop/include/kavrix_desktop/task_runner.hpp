#pragma once

// Runs every task on a thread of its own, so a task that waits (a bridge
// reply, a lock, a pause) never holds up another. Destruction waits for the
// tasks still running.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace kavrix::desktop {

class TaskRunner {
public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts the task detached. When no thread can be created the task runs in
  // place, so it still runs exactly once.
  void spawn(std::function<void()> task);

  // Blocks until no task runs.
  void wait_idle();
  std::size_t running() const;

private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kavrix::desktop
