#include "kavrix_desktop/task_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <vector>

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

TEST(TaskRunner, ACapHoldsLaterTasksBackInTheOrderGiven) {
  TaskRunner runner(2);
  std::mutex m;
  std::condition_variable changed;
  int active = 0, most = 0, released = 0;
  std::vector<int> started;
  for (int i = 0; i < 6; ++i) {
    runner.spawn([&, i] {
      std::unique_lock lock(m);
      started.push_back(i);
      most = std::max(most, ++active);
      changed.notify_all();
      changed.wait(lock, [&] { return released > i; });
      --active;
    });
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() == 2; }));
    EXPECT_EQ(runner.running(), 6u);  // two run, four wait
    for (int i = 1; i <= 6; ++i) {
      released = i;  // task i - 1 may end; one waiting task takes its thread
      changed.notify_all();
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return started.size() == std::min<std::size_t>(6, i + 2); }));
    }
  }
  runner.wait_idle();
  EXPECT_EQ(most, 2);
  // The first two start on threads of their own, in either order; each later
  // one waits for a free thread and takes it in the order given.
  ASSERT_EQ(started.size(), 6u);
  EXPECT_EQ(std::set<int>(started.begin(), started.begin() + 2), (std::set<int>{0, 1}));
  EXPECT_EQ(std::vector<int>(started.begin() + 2, started.end()), (std::vector<int>{2, 3, 4, 5}));
}

}  // namespace
}  // namespace kavrix::desktop
