/*
 * Runs each bot on a thread of its own and keeps that thread until it has ended or this object is
 * destroyed.
 */
#include "kavrix_desktop/bot_tasks.hpp"

#include <algorithm>

namespace kavrix::desktop {

BotTasks::~BotTasks() {
  std::vector<Task> tasks;
  {
    // The list is moved out under the lock, so the joins below run without holding mutex_.
    std::lock_guard lock(mutex_);
    tasks = std::move(tasks_);
  }
  // Every stop is requested before the first join, so the bots wind down side by side.
  for (auto& t : tasks) t.thread.request_stop();
  // Joined as the vector goes.
}

std::shared_ptr<std::mutex> BotTasks::cycle_gate(std::string_view bot_id) {
  std::lock_guard lock(mutex_);
  auto found = gates_.find(bot_id);
  // A gate is made on first use and stays in the map, so all callers with the same id share one
  // mutex.
  if (found == gates_.end()) found = gates_.emplace(std::string(bot_id), std::make_shared<std::mutex>()).first;
  return found->second;
}

void BotTasks::spawn(qz::engine::BotRuntime runtime, qz::engine::BotHandles handles, std::string bot_id,
                     std::string symbol) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([rt = std::move(runtime), h = std::move(handles), id = std::move(bot_id),
                       sym = std::move(symbol), finished](std::stop_token shutdown) mutable {
    qz::engine::run_bot_task(std::move(rt), std::move(h), std::move(id), std::move(sym), std::move(shutdown));
    finished->store(true, std::memory_order_release);
  });
  std::vector<Task> done;
  {
    std::lock_guard lock(mutex_);
    // The acquire load pairs with the release store that ends the thread body, so a thread moved
    // to done is quick to join.
    auto ended = std::ranges::partition(tasks_, [](const Task& t) { return !t.finished->load(std::memory_order_acquire); });
    std::move(ended.begin(), ended.end(), std::back_inserter(done));
    tasks_.erase(ended.begin(), ended.end());
    tasks_.push_back(Task{std::move(finished), std::move(thread)});
  }
  // Joined here, outside the lock: each has already returned.
}

}  // namespace kavrix::desktop
