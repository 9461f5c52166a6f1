#include "kavrix_desktop/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace kavrix::desktop {
namespace {

TEST(TaskRunner, ASlowTaskDoesNotHoldAFastOne) {
  TaskRunner runner;
  std::promise<void> fast_done;
  auto fast = fast_done.get_future();
  std::atomic<bool> slow_saw_fast{false};
  runner.spawn([&] { slow_saw_fast = fast.wait_for(std::chrono::seconds(10)) == std::future_status::ready; });
  runner.spawn([&] { fast_done.set_value(); });
  runner.wait_idle();
  EXPECT_TRUE(slow_saw_fast);
  EXPECT_EQ(runner.running(), 0u);
}

TEST(TaskRunner, DestructionWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  {
    TaskRunner runner;
    for (int i = 0; i < 20; ++i) {
      runner.spawn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 20);
}

}  // namespace
}  // namespace kavrix::desktop
