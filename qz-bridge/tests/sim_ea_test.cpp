// The bridge end to end against the simulated expert advisor (tools/sim-ea),
// which speaks the protocol with code of its own.

#include "qz_bridge/testing/bridge_fixture.hpp"
#include "qz_bridge/testing/registration.hpp"
#include "qz_bridge/testing/sim_ea_process.hpp"
#include "qz_core/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace qz::bridge::testing;

namespace {

// Runs a live bridge server against child processes that register with it as expert advisors, or
// call it once as proxy clients. A test starts the server first, because the children get its port
// on their command line. It then sends requests through the server or a proxy client and checks
// the reply text, the captured log, or what the children print and record. The fixture owns the
// expert advisors, so they stay connected until a test or the teardown drops them.
std::uint16_t free_port() {
  BridgeServer probe(test_settings());
  if (!probe.start()) return 0;
  std::uint16_t port = probe.port();
  probe.stop();
  return port;
}

class SimEa : public Bridge {
protected:
  void SetUp() override { ASSERT_TRUE(SimEaProcess::available()) << SimEaProcess::script_path(); }
  // Drops the child processes while the log directory and the base fixture still exist.
  void TearDown() override { eas_.clear(); }

  // An expert advisor that has connected and registered with the bridge.
  SimEaProcess* expert_advisor(std::vector<std::string> extra = {}, std::uint64_t login = 51234567) {
    // The short reconnect interval matters to the tests that wait for a child to register again
    // after a disconnect.
    std::vector<std::string> args{"--login", std::to_string(login), "--reconnect-interval", "0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto ea = start_sim_ea(server->port(), std::move(args));
    EXPECT_TRUE(ea);
    if (!ea) return nullptr;
    // A request sent before registration would fail with "no EA connected". Waiting here also
    // makes several expert advisors register in call order, which the round robin test relies on.
    EXPECT_TRUE(wait_registered(*server, login));
    // The vector owns the process. The returned pointer survives later growth, since only the
    // unique_ptr moves, but dangles after eas_.clear(). It is null if the launch failed.
    return eas_.emplace_back(std::move(ea)).get();
  }

  // Runs the proxy client once; its one output line and exit status.
  std::pair<std::string, int> proxy(std::vector<std::string> extra) {
    std::vector<std::string> args{"--proxy", "--host", "127.0.0.1", "--port", std::to_string(server->port())};
    args.insert(args.end(), extra.begin(), extra.end());
    SimEaProcess client(args);
    auto line = client.read_line();
    auto status = client.wait_exit();
    return {line.value_or("<none>"), status.value_or(-1)};
  }

  // A file that cannot be opened gives an empty list, because the first getline fails.
  std::vector<std::string> logged_requests(const std::string& name) {
    std::ifstream in(dir_.path() / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string log_file(const std::string& name) { return dir_.file(name); }

  // Declared before eas_ so that it is destroyed after the processes that log into it.
  qz::core::testing::TempDir dir_;
  std::vector<std::unique_ptr<SimEaProcess>> eas_;
};

}  // namespace

TEST_F(SimEa, RequestsTakeNumberedIdsInRoundRobin) {
  start();
  // This failure uses up no id: the first request that reaches an expert advisor below is still
  // req_1.
  EXPECT_EQ(error_text(server->send_request("ping", json::Value())), "Connection error: no EA connected");
  expert_advisor({"--log-requests", log_file("a.log")}, 1001);
  expert_advisor({"--log-requests", log_file("b.log")}, 1002);
  // The turns alternate: req_1 goes to 1001, req_2 to 1002 and req_3 to 1001 again. The null
  // params leave no params key in the logged lines.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(error_text(server->send_request("ping", json::Value())), R"(<success "pong">)");
  EXPECT_EQ(logged_requests("a.log"),
            (std::vector<std::string>{R"({"id":"req_1","action":"ping"})", R"({"id":"req_3","action":"ping"})"}));
  EXPECT_EQ(logged_requests("b.log"), (std::vector<std::string>{R"({"id":"req_2","action":"ping"})"}));
  auto status = server->status();
  EXPECT_EQ(status.message, "2 EAs connected");
  EXPECT_EQ(status.account, 1001);
  EXPECT_EQ(status.server, "SimBroker-Demo");
  EXPECT_EQ(status.balance, 10000.0);
}

TEST_F(SimEa, AnswersSurviveAwkwardWritesAndJunk) {
  for (const char* fault : {"--split-writes", "--merge-writes", "--junk-lines"}) {
    SCOPED_TRACE(fault);
    start();
    expert_advisor({fault, "--heartbeat-interval", "0.2"});
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(error_text(server->send_request("ping", json::Value())), R"(<success "pong">)");
    }
    auto account = server->send_request("get_account_info", json::Value());
    ASSERT_TRUE(account.has_value()) << account.error().to_string();
    EXPECT_EQ(account->find("login")->as_uint(), 51234567u);
    EXPECT_TRUE(logs.wait_for("heartbeat received"));
    // Each fault gets a fresh server and a fresh child, so nothing carries over from one
    // connection to the next.
    eas_.clear();
    server.reset();
  }
}

TEST_F(SimEa, ARequestThatIsNeverAnsweredTimesOut) {
  start();
  expert_advisor({"--never-reply"});
  auto r = server->send_request("get_positions", json::Value(), 300ms);
  EXPECT_EQ(error_text(r), "MT5 error: request req_1 timed out after 300ms");
}

TEST_F(SimEa, AFiveMegabyteReplyArrivesWhole) {
  start();
  expert_advisor();
  auto r = server->send_request(
      "get_candles", json::Value(json::Object{
                         {"symbol", "EURUSD", {}}, {"timeframe", "1m", {}}, {"count", 50000, {}}, {"start_pos", 0, {}}}),
      120s);  // 5 MB built and parsed under the sanitizers: slow on a loaded machine
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_TRUE(r->is_array());
  ASSERT_EQ(r->as_array().size(), 50'000u);
  // 5,000,000 characters over 50,000 candles means that each takes more than 100 on average.
  EXPECT_GT(json::to_string(*r).size(), 5'000'000u);
  const auto& last = r->as_array().back();
  EXPECT_TRUE(last.find("time") && last.find("close") && last.find("tickVolume"));
}

TEST_F(SimEa, AReplyWithoutLineFeedBeforeCloseIsDelivered) {
  start();
  auto* ea = expert_advisor({"--no-newline-then-close"});
  ASSERT_NE(ea, nullptr);
  // With no line feed to end the reply, the close of the connection has to complete it.
  EXPECT_EQ(error_text(server->send_request("ping", json::Value())), R"(<success "pong">)");
  EXPECT_TRUE(ea->wait_for_line("sim-ea: disconnected"));
  EXPECT_TRUE(logs.wait_for("EA disconnected (EOF)"));
  EXPECT_TRUE(ea->wait_for_line("sim-ea: registered"));  // and it comes back
}

TEST_F(SimEa, StopFailsPendingRequestsAndTheExpertAdvisorReconnectsAfterStart) {
  // The expert advisor comes back to the same port, as it would to 8765.
  BridgeSettings s = test_settings();
  // The child learns the port only once, from its command line, so the restarted server must
  // listen on the same number.
  s.port = free_port();
  start(s);
  auto* ea = expert_advisor({"--never-reply"});
  ASSERT_NE(ea, nullptr);
  std::vector<std::future<RequestResult>> pending;
  for (int k = 0; k < 3; ++k) pending.push_back(request_later("get_positions"));
  // All three requests must be on their way before stop(), or a late one would not be pending when
  // the server shuts down.
  ASSERT_TRUE(wait_until([&] { return logs.count("sending request to EA") == 3; }));
  server->stop();
  for (auto& f : pending) {
    // Checked before get(), which would otherwise block without limit on a request that never
    // finishes.
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_text(f.get()), "MT5 error: bridge is shutting down");
  }
  EXPECT_EQ(server->status().message, "EA not connected");
  EXPECT_TRUE(ea->wait_for_line("sim-ea: disconnected"));

  ASSERT_TRUE(server->start().has_value());
  EXPECT_TRUE(ea->wait_for_line("sim-ea: registered"));
  // Polled because the child's output and the server's status change in separate processes.
  EXPECT_TRUE(wait_until([&] { return server->status().message == "EA connected"; }));
}

TEST_F(SimEa, AnExpertAdvisorThatStopsReadingCannotHoldARequestForever) {
  start();
  expert_advisor({"--stop-reading"});
  // Each blob is 262,144 bytes, so the 40 requests add up to about 10 MB that the child never
  // reads.
  json::Value params(json::Object{{"blob", std::string(256 << 10, 'x'), {}}});
  std::vector<std::future<RequestResult>> pending;
  for (int k = 0; k < 40; ++k) {
    // The lambda borrows params, which is safe to do because pending is declared later: its
    // futures are destroyed first, and each waits for its thread.
    pending.push_back(std::async(std::launch::async, [&] { return server->send_request("draw_waves", params, 500ms); }));
  }
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(15s), std::future_status::ready);
    // The threads race for ids, so the pattern accepts any number.
    EXPECT_TRUE(std::regex_match(error_text(f.get()), std::regex("MT5 error: request req_[0-9]+ timed out after 500ms")));
  }
}

TEST_F(SimEa, AnOlderExpertAdvisorsErrorTextComesBackUnchanged) {
  start();
  expert_advisor({"--old-ea"});
  auto reply = server->send_request("clear_waves", json::Value());
  EXPECT_EQ(error_text(reply), "MT5 error: Unknown action: clear_waves");
  ASSERT_FALSE(reply.has_value());
  // The message text is passed through as it came, yet the error must also carry a reason that
  // code can test.
  EXPECT_EQ(static_cast<const qz::core::CoreError&>(reply.error()).reason(), qz::core::CoreError::Reason::UnknownAction);
}

TEST_F(SimEa, AProxyPingIsAnswered) {
  start();
  expert_advisor();
  auto [line, status] = proxy({"--token", server->token(), "--id", "p1", "--action", "ping"});
  // The reply carries the client's own id, p1, and not a req_ number.
  EXPECT_EQ(line, R"({"data":"pong","error":null,"id":"p1","success":true})");
  EXPECT_EQ(status, 0);
}

TEST_F(SimEa, ProxyRequestsWithoutTheRightTokenGetNoAnswer) {
  start();
  expert_advisor();
  std::string near_miss = server->token();
  // Changes only the last character, so the length stays right: a final 0 becomes 1, and anything
  // else becomes 0.
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  std::vector<std::vector<std::string>> cases{
      {"--token", near_miss}, {"--params", R"({"token":0})"}, {}};
  for (auto args : cases) {
    args.insert(args.end(), {"--timeout", "0.5"});
    auto [line, status] = proxy(args);
    EXPECT_EQ(line, "sim-ea: no reply");
    EXPECT_EQ(status, 3);
  }
  // One rejection per case shows that the silence came from the token check and not from a lost
  // request.
  EXPECT_EQ(logs.count("proxy_request rejected: invalid or missing auth token"), 3u);
}
