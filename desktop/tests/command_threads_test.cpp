// Page commands against an expert advisor that never answers: the command
// threads stay capped, every call is answered once, and a fast command
// queued behind the slow ones is not held up until all of them end.

#include "kavrix_desktop/dispatch.hpp"
#include "kavrix_desktop/state.hpp"

#include "qz_bridge/symbols.hpp"
#include "qz_bridge/testing/registration.hpp"
#include "qz_bridge/testing/test_peer.hpp"
#include "qz_core/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavrix::desktop {
namespace {

using namespace std::chrono_literals;
namespace json = qz::core::json;

// The process's thread count as the kernel gives it.
std::size_t threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

TEST(CommandThreads, TwoHundredSlowCallsKeepAtMostSixtyFourThreads) {
  qz::core::testing::TempDir tmp;
  auto created = AppState::create(StateConfig{tmp.path() / "d", 0, "https://h"});
  ASSERT_TRUE(created) << created.error();
  auto state = *created;
  qz::bridge::BridgeSettings settings;
  settings.port = 0;
  settings.request_timeout = 400ms;
  state->bridge = std::make_shared<qz::bridge::BridgeServer>(settings);
  state->bridge->symbol_cache().store({});  // no refresh request of its own at registration
  ASSERT_TRUE(state->bridge->start());
  qz::bridge::testing::TestPeer silent(state->bridge->port());
  silent.serve([](const std::string&) { return std::optional<std::string>(); });
  ASSERT_TRUE(silent.register_as(7));
  ASSERT_TRUE(qz::bridge::testing::wait_registered(*state->bridge));

  Dispatch dispatch(state, command_table(), std::make_shared<TaskRunner>(max_command_threads));
  constexpr int kSlow = 200;
  std::mutex m;
  std::condition_variable changed;
  std::vector<int> answers(kSlow + 1, 0);
  std::vector<std::string> errors(kSlow);
  int slow_answered = 0;
  std::optional<int> slow_answered_before_fast;

  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most{0};
  const std::size_t before = threads_now();
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), threads_now());
      std::this_thread::sleep_for(1ms);
    }
  });

  for (int i = 0; i < kSlow; ++i) {
    dispatch.invoke("mt5_get_account", json::Value(json::Object{}), [&, i](InvokeResult r) {
      std::lock_guard lock(m);
      ++answers[i];
      ++slow_answered;
      errors[i] = r ? "<success>" : r.error();
      changed.notify_all();
    });
  }
  dispatch.invoke("mt5_get_status", json::Value(json::Object{}), [&](InvokeResult r) {
    std::lock_guard lock(m);
    ++answers[kSlow];
    slow_answered_before_fast = slow_answered;
    EXPECT_TRUE(r.has_value());
    changed.notify_all();
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return slow_answered == kSlow && slow_answered_before_fast; }));
  }
  sampling = false;
  sampler.join();

  // The sampler is one thread of its own.
  EXPECT_LE(most.load(), before + 1 + max_command_threads);
  EXPECT_GT(most.load(), before + 1);
  std::this_thread::sleep_for(100ms);  // room for a second answer to show
  std::lock_guard lock(m);
  for (int i = 0; i <= kSlow; ++i) EXPECT_EQ(answers[i], 1) << "call " << i;
  for (const auto& e : errors) {
    EXPECT_TRUE(e.starts_with("Failed to get account info: MT5 error: request req_") && e.ends_with(" timed out after 400ms"))
        << e;
  }
  // Queued behind all 200, it still ran with the last of the queued calls, not after every one ended.
  EXPECT_LT(*slow_answered_before_fast, kSlow);
}

}  // namespace
}  // namespace kavrix::desktop
