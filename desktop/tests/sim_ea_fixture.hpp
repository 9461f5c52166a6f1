#pragma once

// The fixture of the engine-over-bridge tests: a bridge server on a free
// loopback port, the broker adapter over it and a real SQLite file in a fresh
// directory, and the simulated expert advisor serving a candle file, its
// requests logged to "requests.log" in that directory.

#include "kavrix_desktop/bridge_adapter.hpp"

#include "qz_core/testing/log_capture.hpp"
#include "qz_bridge/testing/sim_ea_process.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kavrix::desktop::testing {

inline std::shared_ptr<qz::bridge::BridgeServer> started_bridge() {
  using namespace std::chrono_literals;
  qz::bridge::BridgeSettings s;
  s.port = 0;
  s.request_timeout = 10s;
  s.symbol_refresh_timeout = 2s;
  auto server = std::make_shared<qz::bridge::BridgeServer>(std::move(s));
  EXPECT_TRUE(server->start().has_value());
  return server;
}

// A database file opened as the application opens its own.
inline std::shared_ptr<qz::core::Guarded<qz::core::Database>> open_database(const std::filesystem::path& file) {
  auto db = qz::core::Database::open(file.string());
  EXPECT_TRUE(db.has_value()) << db.error().to_string();
  if (!db) return nullptr;
  return std::make_shared<qz::core::Guarded<qz::core::Database>>(std::move(*db));
}

class AdapterOverSimEa : public ::testing::Test {
protected:
  // `candles` is the candle file's text; `args` go to the simulator after the
  // port, the file and the request log. Returns once the simulator has
  // registered and the bridge has its symbol list.
  void start_sim(const std::string& candles, std::vector<std::string> args) {
    ASSERT_TRUE(qz::bridge::testing::SimEaProcess::available());
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrix-engine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    server = started_bridge();
    adapter = std::make_unique<BridgeAdapter>(server, open_database(dir / "kavrix.db"));

    std::ofstream(dir / "candles.json") << candles;
    const bool controlled = std::ranges::find(args, "--control-port") != args.end();
    std::vector<std::string> all = {"--port",        std::to_string(server->port()),
                                    "--candles",     (dir / "candles.json").string(),
                                    "--log-requests", (dir / "requests.log").string()};
    all.insert(all.end(), args.begin(), args.end());
    sim = std::make_unique<qz::bridge::testing::SimEaProcess>(std::move(all));
    if (controlled) {
      ASSERT_TRUE(sim->read_control_port());
    }
    ASSERT_TRUE(sim->wait_for_line("sim-ea: registered"));
    ASSERT_TRUE(logs.wait_for("symbol cache refreshed").has_value());
  }

  void TearDown() override {
    adapter.reset();
    sim.reset();
    server.reset();
    if (!dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  qz::core::testing::LogCapture logs;
  std::filesystem::path dir;
  std::shared_ptr<qz::bridge::BridgeServer> server;
  std::unique_ptr<BridgeAdapter> adapter;
  std::unique_ptr<qz::bridge::testing::SimEaProcess> sim;
};

}  // namespace kavrix::desktop::testing
