#include "kavrix_desktop/task_runner.hpp"

#include <system_error>
#include <thread>

namespace kavrix::desktop {

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->running;
  }
  // The thread keeps the shared counter alive past the runner's own end.
  auto done = [shared = shared_] {
    std::lock_guard lock(shared->mutex);
    if (--shared->running == 0) shared->idle.notify_all();
  };
  // Shared, so the task survives a thread that fails to start and then runs in place.
  auto body = std::make_shared<std::function<void()>>(std::move(task));
  try {
    std::thread([body, done] {
      (*body)();
      *body = nullptr;  // release what the task captured before counting it done
      done();
    }).detach();
  } catch (const std::system_error&) {
    (*body)();
    *body = nullptr;
    done();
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
