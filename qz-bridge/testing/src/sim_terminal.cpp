/*
 * Sets up a bridge server on a port the system picks and attaches either the simulator process or
 * a plain socket peer, then checks which requests the terminal got. The simulator logs its
 * requests to a file in the temporary directory, and requests_of filters those lines by action.
 * SetUp must have started the server before start_sim or start_peer, as both need its port.
 */
#include "qz_bridge/testing/sim_terminal.hpp"

#include "qz_bridge/testing/registration.hpp"

#include <chrono>
#include <fstream>

namespace qz::bridge::testing {

using namespace std::chrono_literals;

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_action(std::string_view line, std::string_view action) {
  // This compares text, not parsed JSON: the member must be written without a space after the
  // colon.
  return line.find("\"action\":\"" + std::string(action) + "\"") != std::string_view::npos;
}

std::vector<std::string> requests_of(const std::vector<std::string>& lines, std::string_view action) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (has_action(l, action)) out.push_back(l);
  }
  return out;
}

std::vector<std::string> requests_of(const std::filesystem::path& request_log, std::string_view action) {
  return requests_of(read_lines(request_log), action);
}

std::string without_id(std::string line) {
  auto start = line.find("\"id\":\"");
  if (start == std::string::npos) return line;
  auto end = line.find('"', start + 6);
  // For "id":"ab", at position 0 the search starts at 6 and finds the closing quote at 8, so 8 + 2
  // - 0 = 10 characters go.
  return line.erase(start, end + 2 - start);  // the closing quote and the comma after it
}

void SimTerminal::SetUp() {
  BridgeSettings s;
  s.port = 0;
  s.request_timeout = 10s;
  s.symbol_refresh_timeout = 2s;
  server = std::make_shared<BridgeServer>(std::move(s));
  ASSERT_TRUE(server->start().has_value());
}

void SimTerminal::TearDown() {
  sim.reset();
  peer.reset();
  server.reset();
}

std::filesystem::path SimTerminal::request_log() const { return dir.path() / "requests.log"; }

void SimTerminal::start_sim(std::vector<std::string> extra) {
  std::vector<std::string> args{"--log-requests", request_log().string(), "--heartbeat-interval", "1",
                                "--reconnect-interval", "0.2"};
  args.insert(args.end(), extra.begin(), extra.end());
  sim = start_sim_ea(server->port(), std::move(args));
  ASSERT_TRUE(sim) << SimEaProcess::script_path();
  ASSERT_TRUE(logs.wait_for("symbol cache refreshed").has_value());
}

void SimTerminal::start_peer(Answer answer) {
  peer = std::make_unique<TestPeer>(server->port());
  ASSERT_TRUE(peer->connected());
  // Answering starts before registering, so a request the bridge sends upon registration already
  // finds a reader.
  peer->serve(std::move(answer));
  ASSERT_TRUE(peer->register_as(7001));
  ASSERT_TRUE(wait_registered(*server));
}

}  // namespace qz::bridge::testing
