#pragma once

// The threads of the running bots, and the cycle gate of each bot id.
//
// A bot is stopped by clearing its running flag; its thread then ends by
// itself after the cycle and sleep in progress. The threads are kept here
// only so that the application's end can interrupt their sleeps and join
// them; a finished thread is joined when the next bot starts.

#include "qz_engine/trading/bot_loop.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavrix::desktop {

class BotTasks {
public:
  BotTasks() = default;
  BotTasks(const BotTasks&) = delete;
  BotTasks& operator=(const BotTasks&) = delete;
  // Requests every thread to stop and joins it.
  ~BotTasks();

  // The gate every task of this bot id cycles under; made on first use.
  std::shared_ptr<std::mutex> cycle_gate(std::string_view bot_id);

  // Runs the bot task on a thread of its own.
  void spawn(qz::engine::BotRuntime runtime, qz::engine::BotHandles handles, std::string bot_id,
             std::string symbol);

private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> gates_;
  std::vector<Task> tasks_;
};

}  // namespace kavrix::desktop
