#pragma once

// A clock for the background services: the time is whatever the test sets,
// and every pause returns at once after the test's script has run for it.

#include "kavrix_desktop/background.hpp"

#include <functional>
#include <vector>

namespace kavrix::desktop::testing {

class ScriptedClock final : public TaskClock {
public:
  qz::core::Timestamp time{};
  std::vector<std::chrono::seconds> sleeps;
  // Runs at each pause (numbered from 1); false ends the service.
  std::function<bool(std::size_t pause)> script;

  qz::core::Timestamp now() override { return time; }
  bool sleep_for(std::chrono::seconds d) override {
    sleeps.push_back(d);
    return script && script(sleeps.size());
  }
  void stop() override {}
};

}  // namespace kavrix::desktop::testing
