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
#include <map>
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

  auto runner = std::make_shared<TaskRunner>(max_command_threads);
  auto local_runner = std::make_shared<TaskRunner>(max_command_threads);
  Dispatch dispatch(state, command_table(), runner, local_runner);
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
  dispatch.invoke("strategies_list", json::Value(json::Object{}), [&](InvokeResult r) {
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
  // Every call's task has ended: a second answer would have shown by now.
  runner->wait_idle();
  local_runner->wait_idle();
  std::lock_guard lock(m);
  for (int i = 0; i <= kSlow; ++i) EXPECT_EQ(answers[i], 1) << "call " << i;
  for (const auto& e : errors) {
    EXPECT_TRUE(e.starts_with("Failed to get account info: MT5 error: request req_") && e.ends_with(" timed out after 400ms"))
        << e;
  }
  // Queued behind all 200, it still ran with the last of the queued calls, not after every one ended.
  EXPECT_LT(*slow_answered_before_fast, kSlow);
}

// Commands that only touch local state answer while every shared command
// thread is held: by a command blocked on a file (as an open of a FIFO is),
// and by requests to an expert advisor that never answers.
TEST(CommandThreads, LocalCommandsAnswerBesideAFullSharedLane) {
  enum class Blocker { File, SilentTerminal };
  for (Blocker blocker : {Blocker::File, Blocker::SilentTerminal}) {
    const char* what = blocker == Blocker::File ? "file" : "silent terminal";
    qz::core::testing::TempDir tmp;
    auto created = AppState::create(StateConfig{tmp.path() / "d", 0, "https://h"});
    ASSERT_TRUE(created) << created.error();
    auto state = *created;
    qz::bridge::BridgeSettings settings;
    settings.port = 0;
    settings.request_timeout = 600s;  // only the bridge's stop ends the requests
    state->bridge = std::make_shared<qz::bridge::BridgeServer>(settings);
    state->bridge->symbol_cache().store({});
    ASSERT_TRUE(state->bridge->start());
    qz::bridge::testing::TestPeer silent(state->bridge->port());
    silent.serve([](const std::string&) { return std::optional<std::string>(); });
    ASSERT_TRUE(silent.register_as(7));
    ASSERT_TRUE(qz::bridge::testing::wait_registered(*state->bridge));

    std::mutex m;
    std::condition_variable changed;
    bool released = false;
    std::vector<Command> table = command_table();
    table.push_back({"read_blocked_file", {}, [&](const std::shared_ptr<AppState>&, const CommandArgs&) -> InvokeResult {
                       std::unique_lock lock(m);
                       changed.wait(lock, [&] { return released; });
                       return nlohmann::json(true);
                     }});
    Dispatch dispatch(state, std::move(table), std::make_shared<TaskRunner>(max_command_threads));

    constexpr int kBlocked = max_command_threads + 16;
    int blocked_answered = 0;
    for (int i = 0; i < kBlocked; ++i) {
      dispatch.invoke(blocker == Blocker::File ? "read_blocked_file" : "mt5_get_account", json::Value(json::Object{}),
                      [&](InvokeResult) {
                        std::lock_guard lock(m);
                        ++blocked_answered;
                        changed.notify_all();
                      });
    }
    const std::vector<std::pair<std::string, std::string>> local = {
        {"bot_stop", R"({"botId":"EURUSD:rsi"})"},
        {"bot_stop_all", "{}"},
        {"bot_get_status", "{}"},
        {"bot_get_activity", "{}"},
        {"mt5_get_status", "{}"},
    };
    std::map<std::string, std::string> answers;
    for (const auto& [name, args] : local) {
      dispatch.invoke(name, qz::core::json::parse(args).value(), [&, name](InvokeResult r) {
        std::lock_guard lock(m);
        answers[name] = r ? r->dump() : r.error();
        changed.notify_all();
      });
    }
    {
      std::unique_lock lock(m);
      // A deadline that only ends a failing run; a passing one answers at once.
      EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return answers.size() == local.size(); })) << what;
      EXPECT_EQ(blocked_answered, 0) << what << ": the shared lane was released before the local answers";
      released = true;
      changed.notify_all();
    }
    state->bridge->stop();  // fails the expert advisor's pending requests
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return blocked_answered == kBlocked; })) << what;
    }
    EXPECT_EQ(answers["bot_stop"], "No running bot found for bot_id: EURUSD:rsi") << what;
    EXPECT_EQ(answers["bot_get_status"], R"({"bots":[]})") << what;
    EXPECT_TRUE(answers["mt5_get_status"].find(R"("connected":true)") != std::string::npos)
        << what << ": " << answers["mt5_get_status"];
  }
}

}  // namespace
}  // namespace kavrix::desktop
