#pragma once

// The application as start-up builds it, with the simulated expert advisor
// answering from a script the test writes, and its log of requests.

#include "kavrix_desktop/setup.hpp"

#include "process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kavrix::desktop::testing {

class SimEaApp : public ::testing::Test {
protected:
  void SetUp() override {
    Options o;
    o.data_dir = tmp.path() / "d";
    // A fixed port, so the expert advisors find the listener again after a restart.
    o.bridge_port = HeldPort().port();
    o.backend_url = "https://h";
    auto built = setup_app(o, {});
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
    app.runner->wait_idle();
    ASSERT_TRUE(app.state->bridge->is_listening());
    write_script(nlohmann::json::object());
  }

  // Replaces the script whole; the expert reads it again at its next request.
  void write_script(const nlohmann::json& script) {
    const auto temp = script_path().string() + ".tmp";
    write_file(temp, script.dump());
    std::filesystem::rename(temp, script_path());
  }

  // Starts the expert and waits for its registration; `more` are further
  // arguments of the simulator.
  void connect_ea(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {std::string(KAVRIX_SOURCE_DIR) + "/tools/sim-ea/sim_ea.py",
                                     "--port", std::to_string(app.state->bridge->port()),
                                     "--gmt-offset", "0",
                                     "--script", script_path().string(),
                                     "--log-requests", log_path().string()};
    args.insert(args.end(), more.begin(), more.end());
    ea = std::make_unique<Process>("/usr/bin/python3", args,
                                   std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                      {"PYTHONDONTWRITEBYTECODE", "1"}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      auto pool = app.state->bridge->connections();
      if (!pool.empty() && pool[0].registration) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the simulated expert advisor did not register";
  }

  // Calls a command the way the page does and waits for its answer.
  InvokeResult call(std::string name, std::string_view args = "{}") {
    auto parsed = qz::core::json::parse(args);
    EXPECT_TRUE(parsed) << args;
    std::promise<InvokeResult> answer;
    auto f = answer.get_future();
    app.dispatch->invoke(std::move(name), parsed ? *parsed : qz::core::json::Value{},
                         [&](InvokeResult r) { answer.set_value(std::move(r)); });
    return f.get();
  }

  // The requests of one action the expert has received, oldest first.
  std::vector<nlohmann::json> requests(std::string_view action) const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_path()));
    for (std::string l; std::getline(lines, l);) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("action", "") == action) out.push_back(std::move(j));
    }
    return out;
  }

  std::filesystem::path script_path() const { return tmp.path() / "script.json"; }
  std::filesystem::path log_path() const { return tmp.path() / "requests.log"; }

  TempDir tmp;
  App app;
  std::unique_ptr<Process> ea;
};

}  // namespace kavrix::desktop::testing
