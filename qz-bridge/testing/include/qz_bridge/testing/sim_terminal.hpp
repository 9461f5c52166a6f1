#pragma once

// A bridge server on a free loopback port and the terminal it talks to: the
// simulated expert advisor, which writes every request it receives to a file,
// or a plain socket peer for replies the simulator never sends.

#include "qz_bridge/server.hpp"
#include "qz_bridge/testing/sim_ea_process.hpp"
#include "qz_bridge/testing/test_peer.hpp"
#include "qz_core/testing/log_capture.hpp"
#include "qz_core/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::bridge::testing {

// The lines of a file, oldest first.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// Whether a request line is of `action`.
bool has_action(std::string_view line, std::string_view action);

// The request lines of `action`, in the order sent.
std::vector<std::string> requests_of(const std::vector<std::string>& lines, std::string_view action);
std::vector<std::string> requests_of(const std::filesystem::path& request_log, std::string_view action);

// The line with its "id" member removed, so a request reads the same in every run.
std::string without_id(std::string line);

class SimTerminal : public ::testing::Test {
protected:
  using Answer = std::function<std::optional<std::string>(const std::string&)>;

  // The server, with 10 s requests and a 2 s symbol refresh.
  void SetUp() override;
  // The terminal goes before the server.
  void TearDown() override;

  // Where the simulator writes the requests it received.
  std::filesystem::path request_log() const;

  // Starts the simulator (`extra` after its logging and timing options) and
  // waits until it registered and the refresh its registration starts has
  // stored the symbol list.
  void start_sim(std::vector<std::string> extra = {});

  // A plain peer, registered as login 7001, that answers each request with
  // answer(line).
  void start_peer(Answer answer);

  core::testing::LogCapture logs;
  core::testing::TempDir dir;
  std::shared_ptr<BridgeServer> server;
  std::unique_ptr<SimEaProcess> sim;
  std::unique_ptr<TestPeer> peer;
};

}  // namespace qz::bridge::testing
