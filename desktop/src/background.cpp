/*
 * Gives a background task an interruptible sleep: true after the full wait, false as soon as stop
 * is called, and on every later call.
 */
#include "kavrix_desktop/background.hpp"

namespace kavrix::desktop {

bool SystemTaskClock::sleep_for(std::chrono::seconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [&] { return stopped_; });
}

void SystemTaskClock::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace kavrix::desktop
