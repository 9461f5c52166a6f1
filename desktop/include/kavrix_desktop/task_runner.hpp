#pragma once

// Runs every task on a thread of its own, so a task that waits (a bridge
// reply, a lock, a pause) never holds up another; with a cap, at most that
// many run at once and later tasks wait their turn in the order given, taken
// up by the threads that finish. Destruction waits for every task, queued
// ones included.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace kavrix::desktop {

class TaskRunner {
public:
  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

  explicit TaskRunner(std::size_t max_threads = unlimited);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts the task detached, or queues it while the cap is reached. When no
  // thread can be created the task runs in place (and so do the tasks queued
  // meanwhile), so it still runs exactly once.
  void spawn(std::function<void()> task);

  // Blocks until no task runs or waits.
  void wait_idle();
  // Tasks running or waiting.
  std::size_t running() const;

private:
  struct Shared {
    explicit Shared(std::size_t max) : max_threads(max) {}
    const std::size_t max_threads;
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;  // tasks not finished, queued ones included
    std::size_t threads = 0;  // threads started and not ended
    std::deque<std::function<void()>> queue;
  };
  // Runs `task`, then queued tasks while there are any; ends the thread's turn.
  static void work(const std::shared_ptr<Shared>& shared, std::function<void()> task);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kavrix::desktop
