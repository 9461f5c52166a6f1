// The bridge over real loopback TCP, against plain socket peers.

#include "qz_bridge/server.hpp"

#include "qz_bridge/testing/bridge_fixture.hpp"
#include "qz_bridge/testing/registration.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <regex>

using namespace qz::bridge::testing;


TEST_F(Bridge, StartsOnceAndReportsABusyPort) {
  start();
  EXPECT_TRUE(server->is_listening());
  EXPECT_NE(server->port(), 0);
  auto listening = logs.wait_for("MT5 bridge listening");
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->field("addr"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(listening->target, "qz_bridge::server");

  ASSERT_TRUE(server->start().has_value());
  EXPECT_EQ(logs.count("MT5 bridge already listening, skipping start"), 1u);

  BridgeSettings same = test_settings();
  same.port = server->port();
  BridgeServer second(same);
  auto failed = second.start();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Connection);
  EXPECT_EQ(failed.error().to_string(),
            "Connection error: failed to bind to 127.0.0.1:" + std::to_string(server->port()) + ": Address already in use");
  EXPECT_FALSE(second.is_listening());

  BridgeSettings bad = test_settings();
  bad.host = "localhost";
  auto invalid = BridgeServer(bad).start();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().to_string(), "Connection error: invalid address localhost:0: invalid socket address syntax");
}

TEST_F(Bridge, TokensAreFreshLowerCaseHex) {
  BridgeServer a(test_settings()), b(test_settings());
  EXPECT_TRUE(std::regex_match(a.token(), std::regex("[0-9a-f]{64}"))) << a.token();
  EXPECT_TRUE(std::regex_match(b.token(), std::regex("[0-9a-f]{64}"))) << b.token();
  EXPECT_NE(a.token(), b.token());
  // What a failed draw of the token leaves: a server that will not listen.
  auto untokened = BridgeServer(test_settings(), "").start();
  ASSERT_FALSE(untokened.has_value());
  EXPECT_EQ(untokened.error().to_string(), "Connection error: no bridge token: the system's random source failed");
}

TEST_F(Bridge, EmptyPoolFailsWithoutTakingAnId) {
  start();
  auto r = server->send_request("get_symbols", json::Value());
  EXPECT_EQ(error_text(r), "Connection error: no EA connected");
  EXPECT_EQ(failure_of(r), "NoExpertAdvisor");
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Connection);

  auto ea = expert_advisor(1, "[]");
  ASSERT_TRUE(server->send_request("get_symbols", json::Value()).has_value());
  EXPECT_EQ(id_of(ea->received().at(0)), "req_1");
}

TEST_F(Bridge, RequestsTakeNumberedIdsInRoundRobin) {
  start();
  auto a = connect();
  a->serve(answer_with(R"("A")"));
  auto b = connect();
  b->serve(answer_with(R"("B")"));

  std::vector<std::string> answered;
  for (int k = 0; k < 3; ++k) {
    auto r = server->send_request("ping", json::Value());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    answered.push_back(r->as_string());
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"A", "B", "A"}));
  ASSERT_EQ(a->received().size(), 2u);
  EXPECT_EQ(a->received()[0], R"({"id":"req_1","action":"ping"})");
  EXPECT_EQ(a->received()[1], R"({"id":"req_3","action":"ping"})");
  EXPECT_EQ(b->received().at(0), R"({"id":"req_2","action":"ping"})");

  // B leaves: the fourth goes to connection 3 modulo 1, which is A.
  b->close();
  ASSERT_TRUE(wait_until([&] { return server->connections().size() == 1; }));
  auto r = server->send_request("ping", json::Value());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->as_string(), "A");
  EXPECT_EQ(id_of(a->received().at(2)), "req_4");
}

TEST_F(Bridge, RegisteredExpertAdvisorsTakeTheRequests) {
  BridgeSettings s = test_settings();
  s.request_timeout = 5s;
  start(s);
  auto proxy_client = connect();  // joined first, never registers, never answers
  proxy_client->serve(never_answer());
  auto ea = expert_advisor(7, R"("EA")");
  for (int k = 0; k < 3; ++k) {
    auto r = server->send_request("ping", json::Value());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->as_string(), "EA");
  }
  EXPECT_EQ(proxy_client->received_count(), 0u);
  EXPECT_EQ(ea->received().size(), 3u);
}

TEST_F(Bridge, ReplyOutcomes) {
  start();
  auto ea = connect();
  ea->serve([](const std::string& line) -> std::optional<std::string> {
    auto id = id_of(line);
    std::string quoted;
    json::write_string(quoted, id);
    if (line.find("\"none\"") != std::string::npos) return R"({"id":)" + quoted + R"(,"success":true})";
    if (line.find("\"plain_failure\"") != std::string::npos) return R"({"id":)" + quoted + R"(,"success":false})";
    if (line.find("\"failure\"") != std::string::npos) {
      return R"({"id":)" + quoted + R"(,"success":false,"error":"Symbol not found: XAUUSD"})";
    }
    if (line.find("\"long_failure\"") != std::string::npos) {
      return R"({"id":)" + quoted + R"(,"success":false,"error":")" + std::string(1'000'000, 'x') + R"( not enough money"})";
    }
    return R"({"success":true,"data":{"b":[1,2.5],"a":null},"id":)" + quoted + "}";
  });
  struct Row {
    std::string action;
    std::string expected;
    std::string_view failure;
  } rows[] = {
      {"none", "<success null>", "<success>"},
      {"plain_failure", "MT5 error: unknown EA error", "UnexplainedError"},
      {"failure", "MT5 error: Symbol not found: XAUUSD", "ExpertAdvisorError"},
      // Every caller logs the error: a peer's megabyte reaches them cut.
      {"long_failure", "MT5 error: " + std::string(200, 'x') + "… (1000017 bytes)", "ExpertAdvisorError"},
      {"data", R"(<success {"b":[1,2.5],"a":null}>)", "<success>"},
  };
  for (const auto& row : rows) {
    auto r = server->send_request(row.action, json::Value());
    EXPECT_EQ(error_text(r), row.expected) << row.action;
    EXPECT_EQ(failure_of(r), row.failure) << row.action;
    if (!r) {
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Mt5);
    }
  }
  // Its reason is read from the whole text.
  auto cut = server->send_request("long_failure", json::Value());
  ASSERT_FALSE(cut);
  EXPECT_EQ(static_cast<const CoreError&>(cut.error()).reason(), CoreError::Reason::NotEnoughMoney);
}

TEST_F(Bridge, UnwritableParamsFailAfterTakingAnId) {
  start();
  auto ea = expert_advisor(1, "1");
  auto r = server->send_request("get_candles", json::Value(json::Array{1}));
  EXPECT_EQ(error_text(r), "MT5 error: failed to serialize request: invalid type: sequence, expected a map or null");
  EXPECT_EQ(failure_of(r), "BadParams");
  ASSERT_TRUE(server->send_request("ping", json::Value()).has_value());
  ASSERT_EQ(ea->received().size(), 1u);
  EXPECT_EQ(ea->received()[0], R"({"id":"req_2","action":"ping"})");
}

TEST_F(Bridge, ATimedOutRequestLeavesNothingPending) {
  start();
  auto ea = connect();
  auto r = server->send_request("get_account_info", json::Value(), 200ms);
  EXPECT_EQ(error_text(r), "MT5 error: request req_1 timed out after 200ms");
  EXPECT_EQ(failure_of(r), "TimedOut");
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Mt5);

  ASSERT_EQ(ea->read_line(), R"({"id":"req_1","action":"get_account_info"})");
  ASSERT_TRUE(ea->send_line(reply_line("req_1", "1")));
  auto late = logs.wait_for("received response for unknown request id");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->target, "qz_bridge::connection");
  EXPECT_EQ(late->field("id"), "req_1");

  auto next = request_later("ping");
  ASSERT_EQ(ea->read_line(), R"({"id":"req_2","action":"ping"})");
  ASSERT_TRUE(ea->send_line(reply_line("req_2", R"("pong")")));
  EXPECT_EQ(error_text(next.get()), R"(<success "pong">)");
}

TEST_F(Bridge, QueueingOnAFullConnectionCountsAgainstTheWait) {
  start();
  // A peer that never reads: its socket fills, then the 32-line queue.
  auto stuck = connect(PeerOptions{.receive_buffer = 4096});
  const int n = 100;
  std::mutex mutex;
  std::vector<std::string> results;
  json::Value params(json::Object{{"blob", std::string(128 << 10, 'x'), {}}});
  for (int k = 0; k < n; ++k) {
    server->send_request_async("draw_waves", params, 500ms, [&](Result<json::Value> r) {
      std::lock_guard lock(mutex);
      results.push_back(error_text(r));
    });
  }
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return results.size() == n;
      },
      15s))
      << "requests stuck queueing";
  for (const auto& text : results) {
    EXPECT_TRUE(std::regex_match(text, std::regex("MT5 error: request req_[0-9]+ timed out after 500ms"))) << text;
  }
  // Callers that block wait no longer than their own time-out either.
  std::vector<std::future<RequestResult>> blocked;
  for (int k = 0; k < 4; ++k) {
    blocked.push_back(std::async(std::launch::async, [&] { return server->send_request("draw_waves", params, 300ms); }));
  }
  for (auto& f : blocked) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(std::regex_match(error_text(f.get()), std::regex("MT5 error: request req_[0-9]+ timed out after 300ms")));
  }
}

TEST_F(Bridge, LinesStayWholeWhenManyCallersSendLargeRequests) {
  start();
  auto ea = expert_advisor(1, "1");
  // Big lines go out in pieces, while other callers queue theirs.
  const int threads = 4, each = 4;
  std::vector<std::future<std::vector<std::string>>> callers;
  for (int t = 0; t < threads; ++t) {
    callers.push_back(std::async(std::launch::async, [&, t] {
      std::vector<std::string> errors;
      for (int k = 0; k < each; ++k) {
        std::string blob((k % 2 ? 300'000 : 20'000), static_cast<char>('a' + t));
        auto r = server->send_request("draw_trades", json::Value(json::Object{{"blob", blob, {}}}));
        if (!r) errors.push_back(r.error().to_string());
      }
      return errors;
    }));
  }
  std::mutex mutex;
  int async_done = 0;
  for (int k = 0; k < 4; ++k) {
    server->send_request_async("draw_waves", json::Value(json::Object{{"blob", std::string(200'000, 'z'), {}}}), 20s,
                               [&](Result<json::Value> r) {
                                 EXPECT_TRUE(r.has_value());
                                 std::lock_guard lock(mutex);
                                 ++async_done;
                               });
  }
  for (auto& c : callers) EXPECT_EQ(c.get(), std::vector<std::string>{});
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return async_done == 4;
  }));
  auto lines = ea->received();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * each + 4));
  for (const auto& line : lines) {
    auto v = json::parse(line);
    ASSERT_TRUE(v.has_value()) << line.substr(0, 80);
    const auto& blob = v->find("blob")->as_string();
    EXPECT_EQ(blob.find_first_not_of(blob[0]), std::string::npos);
  }
}

TEST_F(Bridge, StopFailsPendingRequestsAndClosesConnections) {
  start();
  auto a = connect();
  a->serve(never_answer());
  auto b = connect();
  b->serve(never_answer());
  std::vector<std::future<RequestResult>> pending;
  for (int k = 0; k < 3; ++k) pending.push_back(request_later("get_positions"));
  ASSERT_TRUE(wait_until([&] { return a->received_count() + b->received_count() == 3; }));

  server->stop();
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto r = f.get();
    EXPECT_EQ(error_text(r), "MT5 error: bridge is shutting down");
    EXPECT_EQ(failure_of(r), "ShuttingDown");
  }
  EXPECT_FALSE(server->is_listening());
  EXPECT_EQ(server->status().message, "EA not connected");
  EXPECT_EQ(logs.count("MT5 bridge listener shutting down"), 1u);
  EXPECT_EQ(logs.count("MT5 bridge stopped"), 1u);
  EXPECT_FALSE(TestPeer(server->port()).connected());

  ASSERT_TRUE(server->start().has_value());
  auto again = expert_advisor(2, R"("back")");
  auto r = server->send_request("ping", json::Value());
  EXPECT_EQ(error_text(r), R"(<success "back">)");
  EXPECT_EQ(id_of(again->received().at(0)), "req_4");  // the counter survives stop and start
}

TEST_F(Bridge, StopClosesThePooledSockets) {
  start();
  auto a = connect();
  server->stop();
  EXPECT_TRUE(a->wait_closed(5s));
  ASSERT_TRUE(logs.wait_for("EA removed from connection pool"));
  EXPECT_EQ(logs.events("EA removed from connection pool")[0].field("remaining"), "0");
}

TEST_F(Bridge, StopWhileNotListeningReturnsAtOnce) {
  server = std::make_unique<BridgeServer>(test_settings());
  auto before = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(logs.count("MT5 bridge stopped"), 1u);
  EXPECT_EQ(logs.count("MT5 bridge listener shutting down"), 0u);
  ASSERT_TRUE(server->start().has_value());
  auto ea = expert_advisor(3, "3");
  EXPECT_EQ(error_text(server->send_request("ping", json::Value())), "<success 3>");
  EXPECT_EQ(logs.count("MT5 bridge listener shutting down"), 0u);
}

TEST_F(Bridge, OnlyTheLastConnectionLeavingFailsPendingRequests) {
  start();
  auto a = connect();
  a->serve(never_answer());
  auto b = connect();
  b->serve(never_answer());
  std::vector<std::future<RequestResult>> pending;
  for (int k = 0; k < 3; ++k) pending.push_back(request_later("get_positions"));
  ASSERT_TRUE(wait_until([&] { return a->received_count() + b->received_count() == 3; }));

  a->close();
  ASSERT_TRUE(logs.wait_for("EA removed from connection pool"));
  EXPECT_EQ(logs.events("EA removed from connection pool")[0].field("remaining"), "1");
  for (auto& f : pending) EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);

  b->close();
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto r = f.get();
    EXPECT_EQ(error_text(r), "MT5 error: all EA connections lost");
    EXPECT_EQ(failure_of(r), "ConnectionsLost");
    // Logged before the requests fail.
    auto removed = logs.events("EA removed from connection pool");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1].field("remaining"), "0");
  }
}

TEST_F(Bridge, StatusNamesTheFirstRegisteredExpertAdvisor) {
  start();
  EXPECT_EQ(server->status().message, "EA not connected");
  EXPECT_FALSE(server->status().connected);
  EXPECT_FALSE(server->is_connected());
  auto a = connect();
  auto st = server->status();
  EXPECT_TRUE(st.connected);
  EXPECT_EQ(st.message, "EA connected");
  EXPECT_FALSE(st.account.has_value());
  auto b = connect();
  auto c = connect();
  ASSERT_TRUE(c->register_as(424242, "Broker-Live", 2500.75));
  ASSERT_TRUE(wait_until([&] { return server->status().account.has_value(); }));
  st = server->status();
  EXPECT_TRUE(st.connected);
  EXPECT_EQ(st.message, "3 EAs connected");
  EXPECT_EQ(st.account, 424242);
  EXPECT_EQ(st.server, "Broker-Live");
  EXPECT_EQ(st.balance, 2500.75);
  EXPECT_FALSE(st.equity || st.margin || st.margin_free);
}

TEST_F(Bridge, RegistrationsAreLoggedStoredAndReplaced) {
  start();
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> hooked;
  server->set_registration_hook([&](const qz::bridge::RegisterMessage& m, const std::string& peer) {
    std::lock_guard lock(mutex);
    hooked.emplace_back(m.login, peer);
  });
  auto ea = connect();
  ASSERT_TRUE(ea->send_line(R"({"type":"register","login":11,"server":"S1","balance":100})"));
  ASSERT_TRUE(ea->send_line(R"({"type":"register","login":22,"server":"S2","balance":200.5,"symbol":"XAUUSD"})"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return hooked.size() == 2;
  }));
  EXPECT_EQ(hooked[0], std::make_pair(std::uint64_t{11}, ea->address()));
  EXPECT_EQ(hooked[1].first, 22u);
  EXPECT_EQ(logs.count("EA sent registration (re-register is OK)"), 2u);
  auto registered = logs.events("EA registered");
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].field("peer"), ea->address());
  EXPECT_EQ(registered[0].field("login"), "11");
  EXPECT_EQ(registered[0].field("server"), "S1");
  EXPECT_EQ(registered[0].field("balance"), "100.0");
  EXPECT_EQ(registered[0].field("symbol"), "?");
  EXPECT_EQ(registered[1].field("symbol"), "XAUUSD");
  auto pool = server->connections();
  ASSERT_EQ(pool.size(), 1u);
  ASSERT_TRUE(pool[0].registration);
  EXPECT_EQ(pool[0].registration->login, 22u);
  EXPECT_EQ(pool[0].registration->symbol, "XAUUSD");
  auto added = logs.events("EA added to connection pool");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].field("total"), "1");
}

TEST_F(Bridge, HooksRequestWithoutBlockingTheLoop) {
  start();
  std::promise<std::pair<std::string, std::string>> seen;
  server->set_registration_hook([&](const qz::bridge::RegisterMessage&, const std::string&) {
    auto refused = server->send_request("get_symbols", json::Value());
    EXPECT_EQ(failure_of(refused), "WrongThread");
    std::string blocking = error_text(refused);
    server->send_request_async("get_symbols", json::Value(), 5s, [&, blocking](Result<json::Value> r) {
      seen.set_value({blocking, error_text(r)});
    });
  });
  auto ea = connect();
  ea->serve(answer_with(R"(["EURUSD"])"));
  ASSERT_TRUE(ea->register_as(5));
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto [blocking, async] = future.get();
  EXPECT_EQ(blocking, "Connection error: send_request called on the bridge thread; use send_request_async");
  EXPECT_EQ(async, R"(<success ["EURUSD"]>)");
}

namespace {

// The data of a candle reply of this many bars, as the expert advisor writes it.
std::string candles_json(int count) {
  std::string data = "[";
  for (int k = 0; k < count; ++k) {
    if (k) data += ',';
    data += R"({"time":"2025.03.14 13:30:00","open":1.08551,"high":1.08601,"low":1.08501,"close":1.08571,"tickVolume":)" +
            std::to_string(k) + "}";
  }
  data += "]";
  return data;
}


// Each peer, on a thread of its own, sends `mib` pieces of 1 MiB of one line
// and holds it unfinished; a peer stops sending once it is closed.
void start_long_lines(const std::vector<std::unique_ptr<TestPeer>>& peers, int mib) {
  std::vector<std::thread> senders;
  const std::string chunk(1u << 20, 'x');
  for (const auto& peer : peers) {
    senders.emplace_back([&chunk, mib, p = peer.get()] {
      for (int k = 0; k < mib && p->send(chunk); ++k) {
      }
    });
  }
  for (auto& t : senders) t.join();
}

}  // namespace

TEST_F(Bridge, ALargeReplyArrivesWhole) {
  start();
  std::string data = candles_json(50'000);
  ASSERT_GT(data.size(), 5'000'000u);
  auto ea = expert_advisor(1, data);
  // A loaded machine can take a while over 5 MB under the sanitizers.
  auto r = server->send_request("get_candles", json::Value(json::Object{{"count", 50000, {}}}), 120s);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_TRUE(r->is_array());
  ASSERT_EQ(r->as_array().size(), 50'000u);
  EXPECT_EQ(r->as_array().back().find("tickVolume")->as_uint(), 49'999u);
}

TEST_F(Bridge, AReplyWithoutLineFeedBeforeCloseIsDelivered) {
  start();
  auto ea = connect();
  auto pending = request_later("ping");
  auto line = ea->read_line();
  ASSERT_TRUE(line);
  ASSERT_TRUE(ea->send(reply_line(id_of(*line), R"("last words")")));
  ea->close();
  EXPECT_EQ(error_text(pending.get()), R"(<success "last words">)");
  ASSERT_TRUE(logs.wait_for("EA disconnected (EOF)"));
}

TEST_F(Bridge, AnOverlongLineClosesItsConnection) {
  BridgeSettings s = test_settings();
  s.max_line_bytes = 1024;
  start(s);
  auto ea = connect();
  ASSERT_TRUE(ea->register_as(1));
  ASSERT_TRUE(ea->send(std::string(1000, ' ') + "\n"));  // within the limit
  ASSERT_TRUE(ea->send(std::string(2000, 'x')));
  auto logged = logs.wait_for("line from EA exceeds the length limit, closing connection");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->level, qz::core::log::Level::Error);
  EXPECT_EQ(logged->field("peer"), ea->address());
  EXPECT_TRUE(ea->wait_closed(5s));
  EXPECT_TRUE(wait_until([&] { return server->connections().empty(); }));
}

// The process's resident memory, from the kernel.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(Bridge, UnfinishedLinesOfAllConnectionsShareOneBudget) {
  start();  // 64 MiB a line, 256 MiB for all unfinished lines
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most{resident_bytes()};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), resident_bytes());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < 64; ++i) {
    peers.push_back(connect());
    ASSERT_TRUE(peers.back()->register_as(100 + i));  // (unregistered, each line would stop at 1 MiB)
  }
  start_long_lines(peers, 64);
  // Four whole 64 MiB lines fill the budget; every other connection was closed.
  EXPECT_LE(server->connections().size(), 4u);

  // With the budget taken, a well-behaved expert advisor still gets in.
  auto ea = expert_advisor(9, "1");
  sampling = false;
  sampler.join();
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer's shadow memory and the freed buffers it keeps add some 300 MB.)
  EXPECT_LT(most.load(), 400u << 20);
#endif
  server->stop();  // says what was left out of the log
  EXPECT_GE(accounted_lines(logs, "line from EA exceeds the length limit, closing connection"), 60u);
}

TEST_F(Bridge, UnidentifiedPeersCannotCrowdOutAnExpertAdvisorsReply) {
  start();
  auto ea = expert_advisor(1, candles_json(20'000));
  // 64 connections that never say who they are start 8 MiB lines and hold them.
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < 64; ++i) peers.push_back(connect());
  start_long_lines(peers, 8);
  auto r = server->send_request("get_candles", json::Value(json::Object{{"count", 20000, {}}}), 120s);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->as_array().size(), 20'000u);
  // Each of them was closed at its first long line; the expert advisor stays.
  EXPECT_TRUE(wait_until([&] { return server->connections().size() == 1; }));
  EXPECT_TRUE(pooled(ea->address()));
  server->stop();  // says what was left out of the log
  EXPECT_EQ(accounted_lines(logs, "line from EA exceeds the length limit, closing connection"), 64u);
}

// The most the process has held resident since it started, from the kernel.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Registering earns a peer the long line limit, never more than its share:
// a huge line of no form is refused without a tree and read off the loop, and
// peers holding unfinished lines give their room up to a terminal's reply.
TEST_F(Bridge, ARegisteredPeerCannotStallOrStarveTheOthers) {
  start();  // 64 MiB a line, 256 MiB for the unfinished lines of registered peers
  // Registered first, so the first request goes to it.
  auto terminal = expert_advisor(1, candles_json(20'000));

  auto big = connect();
  ASSERT_TRUE(big->register_as(2));
  {
    std::string zeros = ",0";
    while (zeros.size() < (57u << 20)) zeros += zeros;
    zeros.replace(0, 1, "[");
    zeros.resize((57u << 20) - 2);
    zeros += "]\n";
    ASSERT_TRUE(big->send(zeros));
  }
  // While that line is read, another peer's registration is seen at once.
  const auto registering = std::chrono::steady_clock::now();
  auto second = connect();
  ASSERT_TRUE(second->register_as(3));
  ASSERT_TRUE(wait_registered(*server, 3));
  EXPECT_LT(std::chrono::steady_clock::now() - registering, 2s);
  auto refused = logs.wait_for("failed to parse incoming message", 120s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("error"), "data did not match any variant of untagged enum IncomingMessage");
  EXPECT_EQ(refused->field("raw").substr(0, 6), "[0,0,0");

  // Four registered peers start 63 MiB lines and hold them.
  std::vector<std::unique_ptr<TestPeer>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(connect());
    ASSERT_TRUE(holders.back()->register_as(10 + i));
  }
  start_long_lines(holders, 63);

  auto r = server->send_request("get_candles", json::Value(json::Object{{"count", 20000, {}}}), 120s);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->as_array().size(), 20'000u);
  EXPECT_TRUE(pooled(terminal->address()));
  EXPECT_TRUE(pooled(second->address()));
  // The room came from one of the peers furthest past its share.
  EXPECT_EQ(logs.count("line from EA exceeds the length limit, closing connection"), 1u);
  // The whole process, this test's own peers and their lines included.
  const std::size_t peak = peak_resident_bytes();
  std::cout << "peak resident: " << (peak >> 20) << " MiB\n";
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer's shadow memory and the freed buffers it keeps add some 300 MB.)
  EXPECT_LT(peak, 400'000'000u);
#endif
}

namespace {

// ",0" repeated: an array of zeros of this text takes, as a tree, far past
// the 64 MiB a tree may take.
std::string zeros_past_the_tree_bound() {
  std::string zeros = ",0";
  while (zeros.size() < (3u << 20)) zeros += zeros;
  return zeros;
}

// Where reading a line that starts with `prefix` (ending with the '[' of
// such an array) stops: the array's room doubles to 2^21 elements at the
// 1,048,577th, two columns on for each element.
std::string refusal_of(std::string_view prefix) {
  return "memory limit exceeded at line 1 column " + std::to_string(prefix.size() + 1 + 2 * 1'048'576);
}

}  // namespace

// A reply of a known form whose tree would take many times its length is
// refused where reading stopped, and the request it answers fails at once
// with that error rather than waiting out its time.
TEST_F(Bridge, AReplyWhoseTreeWouldBeTooLargeIsRefused) {
  start();
  auto ea = connect();
  ASSERT_TRUE(ea->register_as(1));
  auto pending = std::async(std::launch::async, [&] { return server->send_request("get_positions", {}, 120s); });
  auto line = ea->read_line();
  ASSERT_TRUE(line);
  const std::string prefix = R"({"id":")" + id_of(*line) + R"(","success":true,"data":[)";
  ASSERT_TRUE(ea->send_line(prefix + "0" + zeros_past_the_tree_bound() + "]}"));
  auto refused = logs.wait_for("failed to parse incoming message", 60s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("error"), "memory limit exceeded at line 1 column 2097190");
  EXPECT_EQ(refused->field("raw").substr(0, 6), R"({"id":)");
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  auto r = pending.get();
  EXPECT_EQ(error_text(r), "MT5 error: memory limit exceeded at line 1 column 2097190");
  EXPECT_EQ(failure_of(r), "ReplyTooLarge");
  // The connection stays and answers the next request.
  auto next = request_later("ping");
  line = ea->read_line();
  ASSERT_TRUE(line);
  ASSERT_TRUE(ea->send_line(reply_line(id_of(*line), "[]")));
  EXPECT_EQ(error_text(next.get()), "<success []>");
}

// However often a peer repeats a fault, the log gets the first few warnings
// of each kind and then a count of the rest.
TEST_F(Bridge, RepeatedWarningsAboutAPeerAreLimited) {
  start();
  auto ea = connect();
  ASSERT_TRUE(ea->register_as(1));
  std::string flood;
  for (int k = 0; k < 2000; ++k) {
    flood += reply_line("nobody_" + std::to_string(k), "1") + "\n";
    flood += "{\"id\":\n";
    flood += "\xFF\n";
  }
  ASSERT_TRUE(ea->send(flood));
  // Lines are handled in order: once this reply is in, so is the flood.
  auto pending = request_later("ping");
  auto request = ea->read_line();
  ASSERT_TRUE(request);
  ASSERT_TRUE(ea->send_line(reply_line(id_of(*request), "1")));
  EXPECT_EQ(error_text(pending.get()), "<success 1>");
  const std::string_view warnings[] = {
      "received response for unknown request id",
      "failed to parse incoming message",
      "skipping non-UTF-8 frame from EA (connection kept open)",
  };
  for (auto w : warnings) EXPECT_EQ(logs.count(w), 5u) << w;
  auto unknown = logs.events("received response for unknown request id");
  EXPECT_EQ(unknown.front().field("id"), "nobody_0");
  EXPECT_EQ(unknown.back().field("id"), "nobody_4");

  // What was left out is counted when the minute ends, or here when the bridge stops.
  ea->close();
  ASSERT_TRUE(logs.wait_for("EA removed from connection pool"));
  server->stop();
  ASSERT_EQ(logs.count("repeated warnings about EA left out"), 3u);
  for (const auto& e : logs.events("repeated warnings about EA left out")) {
    EXPECT_EQ(e.field("left_out"), "1995") << e.field("warning");
    EXPECT_EQ(e.field("peer"), ea->address());
    EXPECT_EQ(e.level, qz::core::log::Level::Warn);
    // Where the warning itself goes.
    EXPECT_EQ(e.target, e.field("warning") == warnings[0] ? "qz_bridge::connection" : "qz_bridge::server");
  }
}

TEST_F(Bridge, BadLinesAreSkippedAndTheConnectionKept) {
  start();
  auto ea = connect();
  ASSERT_TRUE(ea->send("\xFF\xFE\r\n"));
  ASSERT_TRUE(ea->send_line(R"({"type":"heartbeat"})"));
  ASSERT_TRUE(ea->send_line(R"({"type":"proxy_request","token":")" + server->token() + R"(","id":)"));
  auto not_utf8 = logs.wait_for("skipping non-UTF-8 frame from EA (connection kept open)");
  ASSERT_TRUE(not_utf8);
  EXPECT_EQ(not_utf8->field("len"), "2");
  EXPECT_EQ(not_utf8->field("error"), "invalid utf-8 sequence of 1 bytes from index 0");
  ASSERT_TRUE(logs.wait_for("heartbeat received"));
  auto unparsable = logs.wait_for("failed to parse incoming message");
  ASSERT_TRUE(unparsable);
  EXPECT_EQ(unparsable->field("error"), "EOF while parsing a value at line 1 column 104");
  EXPECT_EQ(unparsable->field("raw"), R"({"type":"proxy_request","token":"<redacted>","id":)");
  for (const auto& e : logs.events()) {
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find(server->token()), std::string::npos) << e.message;
  }
  auto pending = request_later("ping");
  auto line = ea->read_line();
  ASSERT_TRUE(line);
  ASSERT_TRUE(ea->send_line(reply_line(id_of(*line), "1")));
  EXPECT_EQ(error_text(pending.get()), "<success 1>");
}

TEST_F(Bridge, ARepeatedOrUnknownReplyChangesNothing) {
  start();
  auto ea = connect();
  auto pending = request_later("ping");
  auto line = ea->read_line();
  ASSERT_TRUE(line);
  ASSERT_TRUE(ea->send_line(reply_line(id_of(*line), "1")));
  EXPECT_EQ(error_text(pending.get()), "<success 1>");
  ASSERT_TRUE(ea->send_line(reply_line(id_of(*line), "2")));
  ASSERT_TRUE(ea->send_line(reply_line("req_99", "3")));
  ASSERT_TRUE(wait_until([&] { return logs.count("received response for unknown request id") == 2; }));
  EXPECT_EQ(server->connections().size(), 1u);
}

// ---------------------------------------------------------------- proxy relay

namespace {

std::string proxy_line(std::string_view id, std::string_view token_json, std::string_view extra = "") {
  std::string line = R"({"type":"proxy_request","id":")" + std::string(id) + R"(","action":"get_thing")";
  if (!token_json.empty()) line += R"(,"token":)" + std::string(token_json);
  line += extra;
  line += "}";
  return line;
}

}  // namespace

TEST_F(Bridge, ProxyRequestsAreRelayedWithoutTheToken) {
  start();
  auto ea = expert_advisor(1, "5");
  auto proxy = connect();
  ASSERT_TRUE(proxy->send_line(proxy_line("p1", "\"" + server->token() + "\"", R"(,"symbol":"EURUSD","count":3)")));
  EXPECT_EQ(proxy->read_line(), R"({"data":5,"error":null,"id":"p1","success":true})");
  ASSERT_EQ(ea->received().size(), 1u);
  EXPECT_EQ(ea->received()[0], R"({"id":"p1","action":"get_thing","count":3,"symbol":"EURUSD"})");
}

TEST_F(Bridge, ProxyRequestsWithoutTheRightTokenGetNoAnswer) {
  start();
  auto ea = expert_advisor(1, "5");
  auto proxy = connect();
  std::string near_miss = server->token();
  near_miss[10] = near_miss[10] == 'a' ? 'b' : 'a';
  ASSERT_TRUE(proxy->send_line(proxy_line("bad1", "\"" + near_miss + "\"")));
  ASSERT_TRUE(proxy->send_line(proxy_line("bad2", "0")));
  ASSERT_TRUE(proxy->send_line(proxy_line("bad3", "")));
  ASSERT_TRUE(proxy->send_line(proxy_line("good", "\"" + server->token() + "\"")));
  // The first line back answers the last request: the others got nothing.
  EXPECT_EQ(proxy->read_line(), R"({"data":5,"error":null,"id":"good","success":true})");
  auto rejected = logs.events("proxy_request rejected: invalid or missing auth token");
  ASSERT_EQ(rejected.size(), 3u);
  EXPECT_EQ(rejected[0].field("id"), "bad1");
  EXPECT_EQ(rejected[0].field("action"), "get_thing");
  EXPECT_EQ(rejected[0].field("peer"), proxy->address());
  EXPECT_EQ(ea->received().size(), 1u);
}

// Until a connection has registered or sent a proxy request with the token,
// a line longer than 1 MiB closes it before it is parsed.
TEST_F(Bridge, OnlyIdentifiedConnectionsMaySendLongLines) {
  start();
  const std::string reply_data = candles_json(12'000);
  ASSERT_GT(reply_data.size(), 1u << 20);
  const std::string token = "\"" + server->token() + "\"";
  std::string wrong = server->token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const struct {
    const char* first_line;  // what the peer says before its long reply
    bool kept;
  } cases[] = {
      {"", false},
      {R"({"type":"heartbeat"})", false},
      {R"({"type":"register","login":7,"server":"Demo","balance":1.0})", true},
      {"proxy", true},
      {"wrong proxy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    auto peer = connect();
    const std::string_view first = c.first_line;
    if (first == "proxy") {
      ASSERT_TRUE(peer->send_line(proxy_line("p1", token)));
    } else if (first == "wrong proxy") {
      ASSERT_TRUE(peer->send_line(proxy_line("p1", "\"" + wrong + "\"")));
    } else if (!first.empty()) {
      ASSERT_TRUE(peer->send_line(first));
    }
    // (Reading a megabyte can take a while under the sanitizers on a loaded machine.)
    auto pending = std::async(std::launch::async, [&] { return server->send_request("get_candles", {}, 120s); });
    auto line = peer->read_line();
    if (line && !id_of(*line).starts_with("req_")) line = peer->read_line();  // past the no-target reply
    ASSERT_TRUE(line);
    const std::size_t closed_before = logs.count("line from EA exceeds the length limit, closing connection");
    (void)peer->send_line(reply_line(id_of(*line), reply_data));  // fails once the bridge has closed
    auto r = pending.get();
    if (c.kept) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(r->as_array().size(), 12'000u);
      peer->close();
    } else {
      EXPECT_EQ(failure_of(r), "ConnectionsLost");
      auto closed = logs.events("line from EA exceeds the length limit, closing connection");
      ASSERT_EQ(closed.size(), closed_before + 1);
      EXPECT_EQ(closed.back().field("limit"), "1048576");
      EXPECT_TRUE(peer->wait_closed(5s));
    }
    ASSERT_TRUE(wait_until([&] { return server->connections().empty(); }));
  }
}

TEST_F(Bridge, AProxyRequestWithNobodyToAskGetsTheNoTargetReply) {
  start();
  auto proxy = connect();
  ASSERT_TRUE(proxy->send_line(proxy_line("p9", "\"" + server->token() + "\"")));
  EXPECT_EQ(proxy->read_line(), R"({"id":"p9","success":false,"error":"no EA connected"})");
}

TEST_F(Bridge, AnUnansweredProxyRequestTimesOut) {
  BridgeSettings s = test_settings();
  s.relay_timeout = 300ms;
  start(s);
  auto ea = connect();
  ea->serve(never_answer());
  auto proxy = connect();
  ASSERT_TRUE(proxy->send_line(proxy_line("p1", "\"" + server->token() + "\"")));
  ASSERT_TRUE(proxy->send_line(proxy_line("p2", "\"" + server->token() + "\"")));
  EXPECT_EQ(proxy->read_line(), R"({"data":null,"error":"timed out","id":"p1","success":false})");
  EXPECT_EQ(proxy->read_line(), R"({"data":null,"error":"timed out","id":"p2","success":false})");
}

TEST_F(Bridge, AProxyRequestTakesOverAPendingId) {
  start();
  auto ea = connect();
  auto pending = request_later("ping");
  ASSERT_EQ(ea->read_line(), R"({"id":"req_1","action":"ping"})");
  auto proxy = connect();
  ASSERT_TRUE(proxy->send_line(proxy_line("req_1", "\"" + server->token() + "\"")));
  auto cancelled = pending.get();
  EXPECT_EQ(error_text(cancelled), "MT5 error: request req_1 cancelled (sender dropped)");
  EXPECT_EQ(failure_of(cancelled), "Cancelled");
  ASSERT_EQ(ea->read_line(), R"({"id":"req_1","action":"get_thing"})");
  ASSERT_TRUE(ea->send_line(reply_line("req_1", R"("mine")")));
  EXPECT_EQ(proxy->read_line(), R"({"data":"mine","error":null,"id":"req_1","success":true})");
}

// A refusal for the memory a tree would take reaches a proxy client at once:
// the refused reply to its relayed request, and its own refused request.
TEST_F(Bridge, AProxyClientIsToldOfARefusal) {
  BridgeSettings s = test_settings();
  s.relay_timeout = 120s;
  start(s);
  auto ea = connect();
  ASSERT_TRUE(ea->register_as(1));
  auto proxy = connect();
  const std::string token = "\"" + server->token() + "\"";
  const std::string zeros = zeros_past_the_tree_bound();

  ASSERT_TRUE(proxy->send_line(proxy_line("p1", token)));
  ASSERT_EQ(ea->read_line(), R"({"id":"p1","action":"get_thing"})");
  const std::string reply_prefix = R"({"id":"p1","success":true,"data":[)";
  ASSERT_TRUE(ea->send_line(reply_prefix + "0" + zeros + "]}"));
  EXPECT_EQ(proxy->read_line(60s),
            R"({"data":null,"error":")" + refusal_of(reply_prefix) + R"(","id":"p1","success":false})");

  // With the right token once, the client may send long lines.
  const std::string request = proxy_line("p2", token, R"(,"list":[0)" + zeros + "]");
  ASSERT_TRUE(proxy->send_line(request));
  const std::string request_prefix = request.substr(0, request.find("[0") + 1);
  EXPECT_EQ(proxy->read_line(60s),
            R"({"data":null,"error":")" + refusal_of(request_prefix) + R"(","id":"p2","success":false})");
  EXPECT_EQ(logs.count("failed to parse incoming message"), 2u);

  // Both connections go on as before.
  ASSERT_TRUE(proxy->send_line(proxy_line("p3", token)));
  ASSERT_EQ(ea->read_line(), R"({"id":"p3","action":"get_thing"})");
  ASSERT_TRUE(ea->send_line(reply_line("p3", "5")));
  EXPECT_EQ(proxy->read_line(), R"({"data":5,"error":null,"id":"p3","success":true})");
}

// ---------------------------------------------------------------- accept errors

TEST_F(Bridge, AcceptErrorsDoNotSpin) {
  BridgeSettings s = test_settings();
  s.accept_error_pause = 100ms;
  start(s);
  // The loop has been through accepting once before descriptors run out (the
  // sanitizers' own checks need descriptors the first time they meet a type).
  connect()->close();
  ASSERT_TRUE(wait_until([&] { return server->connections().empty(); }));
  // Descriptors run out at the limit the process was started with.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur > (1u << 20)) GTEST_SKIP() << "a descriptor limit too high to reach: " << limit.rlim_cur;
  std::vector<int> fillers;
  fillers.reserve(limit.rlim_cur);
  struct Restore {
    std::vector<int>& fds;
    ~Restore() {
      for (int fd : fds) ::close(fd);
      fds.clear();
    }
  } restore{fillers};
  while (true) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());  // room for our end of the connection only
  fillers.pop_back();
  {
    const auto start = std::chrono::steady_clock::now();
    TestPeer peer(server->port());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(wait_until([&] { return logs.count("failed to accept connection") >= 3; }));
    // At most one failure per pause since the first: a spinning loop makes
    // thousands in the time taken.
    const std::size_t failures = logs.count("failed to accept connection");
    const auto taken = std::chrono::steady_clock::now() - start;
    for (int fd : fillers) ::close(fd);
    fillers.clear();
    EXPECT_LE(failures, 2 + static_cast<std::size_t>(taken / s.accept_error_pause)) << failures;
    // Once descriptors are back, the waiting connection is taken.
    EXPECT_TRUE(wait_until([&] { return logs.count("EA connected") == 2; }));
  }
}
