/*
 * Calls the condition on the caller's own thread every 5 ms, checking it before the clock, so even
 * a zero time-out tests it once.
 */
#include "qz_core/testing/wait.hpp"

#include <thread>

namespace qz::core::testing {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qz::core::testing
