#include "kavrix_desktop/task_runner.hpp"

#include <system_error>
#include <thread>

namespace kavrix::desktop {

TaskRunner::TaskRunner(std::size_t max_threads) : shared_(std::make_shared<Shared>(max_threads)) {}

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::work(const std::shared_ptr<Shared>& shared, std::function<void()> task) {
  while (task) {
    task();
    task = nullptr;  // release what the task captured before counting it done
    std::lock_guard lock(shared->mutex);
    if (--shared->running == 0) shared->idle.notify_all();
    if (!shared->queue.empty()) {
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    } else {
      --shared->threads;
    }
  }
}

void TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->running;
    if (shared_->threads >= shared_->max_threads) {
      shared_->queue.push_back(std::move(task));
      return;
    }
    ++shared_->threads;
  }
  // Shared, so the task survives a thread that fails to start and then runs in place.
  auto body = std::make_shared<std::function<void()>>(std::move(task));
  try {
    // The thread keeps the shared state alive past the runner's own end.
    std::thread([shared = shared_, body] { work(shared, std::move(*body)); }).detach();
  } catch (const std::system_error&) {
    work(shared_, std::move(*body));
  }
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->running == 0; });
}

std::size_t TaskRunner::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

}  // namespace kavrix::desktop
