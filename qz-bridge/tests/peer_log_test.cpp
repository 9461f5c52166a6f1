// The lines peers cause, over real loopback TCP: however many connections a
// peer opens and whatever texts it sends, the log grows by a bounded amount.

#include "qz_bridge/server.hpp"

#include "qz_bridge/testing/bridge_fixture.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <utility>

using namespace qz::bridge::testing;
namespace qlog = qz::core::log;

namespace {

// What the process's logger would write of these events at its default level.
std::size_t written_bytes(const std::vector<qz::core::testing::LoggedEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) {
    if (e.level < qlog::Level::Info) continue;
    n += qlog::format_line(qlog::Event{e.level, e.target, e.message, e.fields}, qlog::Color::Plain).size() + 1;
  }
  return n;
}

}  // namespace

// New connections one after another, each sending six replies with a 1 MB
// unknown id or registering with a 1 MiB server name, and a registered peer
// re-registering with one: each kind of line is written a few times for all
// of them together, every such text is cut, and nothing goes uncounted.
TEST_F(Bridge, PeersThatReconnectWithLongTextsAddABoundedLog) {
  start();
  const std::string long_id(1'000'000, 'i');
  const std::string long_server((1u << 20) - 100, 's');  // the line within an unidentified peer's 1 MiB
  std::string replies;
  for (int k = 0; k < 6; ++k) replies += reply_line(long_id, "1") + "\n";
  const std::string registration = R"({"type":"register","login":7,"server":")" + long_server + R"(","balance":1.5})"
                                   "\n";
  auto registered = connect();
  ASSERT_TRUE(registered->register_as(1));
  std::size_t connections = 1, registrations = 1;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until || connections < 21) {
    for (const std::string* lines : {&std::as_const(replies), &registration}) {
      TestPeer peer(server->port());
      ASSERT_TRUE(peer.connected());
      ASSERT_TRUE(peer.send(*lines));
      ++connections;
    }
    ASSERT_TRUE(registered->send(registration));
    registrations += 2;
  }
  // Lines are handled in order: once the registered peer's answer is in, so
  // are its registrations; once a later connection is alone beside it, every
  // other has been handled and has left.
  auto pending = request_later("ping");
  auto request = registered->read_line();
  ASSERT_TRUE(request);
  ASSERT_TRUE(registered->send_line(reply_line(id_of(*request), "1")));
  EXPECT_EQ(error_text(pending.get()), "<success 1>");
  auto last = connect();
  ++connections;
  ASSERT_TRUE(wait_until([&] { return server->connections().size() == 2; }, 60s));
  server->stop();  // closes the last two, then says what was left out

  const auto events = logs.events();
  const std::size_t bytes = written_bytes(events);
  std::cout << connections << " connections: " << events.size() << " lines captured, " << bytes
            << " bytes at the default level\n";
  EXPECT_LT(bytes, 32u << 10);
  const struct {
    std::string_view message;
    std::size_t caused;
  } kinds[] = {
      {"EA connected", connections},
      {"EA added to connection pool", connections},
      {"EA disconnected (EOF)", connections},
      {"EA removed from connection pool", connections},
      {"received response for unknown request id", 6 * (connections - 2) / 2},
      {"EA sent registration (re-register is OK)", registrations},
      {"EA registered", registrations},
      {"symbol cache refresh already in progress or still valid, skipping", registrations},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(logs.count(k.message), 5u) << k.message;
    EXPECT_EQ(accounted_lines(logs, k.message), k.caused) << k.message;
  }
  EXPECT_EQ(logs.count("repeated messages about EA left out"), 8u);
  for (const auto& e : logs.events("repeated messages about EA left out")) {
    // Debug lines are summed up where they go.
    EXPECT_EQ(e.level, e.field("message") == "received EA response" ? qlog::Level::Debug : qlog::Level::Info);
    EXPECT_EQ(e.field("peer"), "several peers") << e.field("message");
  }

  // Every line that names such a text, at any level, names it cut.
  const std::string cut_id = std::string(200, 'i') + "… (1000000 bytes)";
  const std::string cut_server = std::string(200, 's') + "… (" + std::to_string(long_server.size()) + " bytes)";
  std::size_t naming = 0;
  for (const auto& e : events) {
    for (const auto& f : e.fields) {
      EXPECT_LE(f.value.size(), 300u) << e.message << " " << f.name;
      if (f.value.starts_with("iiii")) {
        EXPECT_EQ(f.value, cut_id) << e.message;
        ++naming;
      } else if (f.value.starts_with("ssss")) {
        EXPECT_EQ(f.value, cut_server) << e.message;
        ++naming;
      }
    }
  }
  EXPECT_GT(naming, 10u);  // the debug lines of every reply among them
}

// A flood that has ended is summed up when its window does, without waiting
// for another line or for the bridge to stop.
TEST_F(Bridge, WhatWasLeftOutIsSummedUpWhenItsWindowEnds) {
  BridgeSettings s = test_settings();
  s.peer_log_window = 1s;
  start(s);
  auto ea = connect();
  std::string flood;
  for (int k = 0; k < 20; ++k) flood += reply_line("nobody_" + std::to_string(k), "1") + "\n";
  ASSERT_TRUE(ea->send(flood));
  auto summary = logs.wait_for("repeated warnings about EA left out");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->field("warning"), "received response for unknown request id");
  EXPECT_EQ(summary->field("peer"), ea->address());
  EXPECT_EQ(summary->target, "qz_bridge::connection");
  server->stop();
  EXPECT_EQ(accounted_lines(logs, "received response for unknown request id"), 20u);
}

// The debug lines of what any peer may send unasked (heartbeats, proxy
// requests without the token, replies nobody waits for) share the limit too,
// summed up at their own level; the replies the bridge waits for are all
// written, whatever came before them.
TEST_F(Bridge, DebugLinesOfWhatPeersSendUnaskedShareTheLimit) {
  start();
  auto ea = connect();
  ASSERT_TRUE(ea->register_as(1));
  std::string flood;
  for (int k = 0; k < 200; ++k) {
    flood += R"({"type":"heartbeat"})"
             "\n";
    flood += R"({"type":"proxy_request","id":"p)" + std::to_string(k) + R"(","action":"get_thing","token":"wrong"})"
             "\n";
    flood += reply_line("nobody_" + std::to_string(k), "1") + "\n";
  }
  ASSERT_TRUE(ea->send(flood));
  // Lines are handled in order: once these replies are in, so is the flood.
  for (int k = 0; k < 3; ++k) {
    auto pending = request_later("ping");
    auto request = ea->read_line();
    ASSERT_TRUE(request);
    ASSERT_TRUE(ea->send_line(reply_line(id_of(*request), "1")));
    EXPECT_EQ(error_text(pending.get()), "<success 1>");
  }
  server->stop();  // says what was left out

  const struct {
    std::string_view message;
    std::size_t written;
    std::size_t caused;
  } kinds[] = {
      {"heartbeat received", 60, 200},  // room for ten expert advisors' heartbeats a minute
      {"proxy request received", 5, 200},
      {"received EA response", 5 + 3, 200 + 3},  // and each reply to a request
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(logs.count(k.message), k.written) << k.message;
    EXPECT_EQ(accounted_lines(logs, k.message), k.caused) << k.message;
  }
  auto replies = logs.events("received EA response");
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[4].field("id"), "nobody_4");
  EXPECT_EQ(replies[5].field("id"), "req_1");
  EXPECT_EQ(replies[7].field("id"), "req_3");

  std::size_t summaries = 0;
  for (const auto& e : logs.events("repeated messages about EA left out")) {
    if (e.level != qlog::Level::Debug) continue;
    ++summaries;
    EXPECT_EQ(e.target, "qz_bridge::server") << e.field("message");
    EXPECT_EQ(e.field("peer"), ea->address()) << e.field("message");
  }
  EXPECT_EQ(summaries, 3u);
  // At the default level the log is as it was.
  EXPECT_LT(written_bytes(logs.events()), 8u << 10);
}

// A well-formed expert advisor and a proxy client with the token: every
// debug line they cause is written, and nothing is summed up.
TEST_F(Bridge, AWellFormedPeersDebugLinesAreAllWritten) {
  start();
  auto ea = expert_advisor(1, "5");
  auto proxy = connect();
  const std::string token = server->token();
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(error_text(server->send_request("ping", {})), "<success 5>");
    ASSERT_TRUE(proxy->send_line(R"({"type":"proxy_request","id":"p)" + std::to_string(k) +
                                 R"(","action":"get_thing","token":")" + token + R"("})"));
    EXPECT_EQ(proxy->read_line(), R"({"data":5,"error":null,"id":"p)" + std::to_string(k) + R"(","success":true})");
  }
  std::string heartbeats;
  for (int k = 0; k < 60; ++k) heartbeats += R"({"type":"heartbeat"})" "\n";
  ASSERT_TRUE(ea->send(heartbeats));
  ASSERT_TRUE(wait_until([&] { return logs.count("heartbeat received") == 60; }));
  server->stop();
  EXPECT_EQ(logs.count("received EA response"), 40u);
  EXPECT_EQ(logs.count("proxy request received"), 20u);
  EXPECT_EQ(logs.count("repeated messages about EA left out"), 0u);
}

// A stop closes the pooled connections, which then log their leaving: what
// it leaves out of that is summed up too, after the last of them.
TEST_F(Bridge, PeersThatLeaveAtStopAreAllAccountedFor) {
  start();
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < 8; ++i) peers.push_back(connect());
  server->stop();
  for (auto message : {"EA connected", "EA added to connection pool", "EA disconnected (EOF)",
                       "EA removed from connection pool"}) {
    EXPECT_EQ(logs.count(message), 5u) << message;
    EXPECT_EQ(accounted_lines(logs, message), 8u) << message;
  }
  // The summaries come after every line of a peer, before the bridge's last.
  const auto events = logs.events();
  std::size_t last_peer_line = 0, first_summary = events.size(), stopped = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& m = events[i].message;
    if (m.starts_with("EA ")) last_peer_line = i;
    if (m == "repeated messages about EA left out") first_summary = std::min(first_summary, i);
    if (m == "MT5 bridge stopped") stopped = i;
  }
  EXPECT_LT(last_peer_line, first_summary);
  EXPECT_LT(first_summary, stopped);
  for (const auto& peer : peers) EXPECT_TRUE(peer->wait_closed(5s));
}

// What the application calls before it quits without stopping the bridge:
// what the window so far left out is said at once, and only once.
TEST_F(Bridge, LeftOutLinesAreSummedUpOnRequest) {
  start();
  for (int i = 0; i < 7; ++i) connect()->close();
  ASSERT_TRUE(wait_until([&] { return server->connections().empty(); }));
  server->summarise_left_out_lines();
  for (auto message : {"EA connected", "EA added to connection pool", "EA disconnected (EOF)",
                       "EA removed from connection pool"}) {
    EXPECT_EQ(accounted_lines(logs, message), 7u) << message;
  }
  EXPECT_EQ(logs.count("repeated messages about EA left out"), 4u);
  server->summarise_left_out_lines();
  EXPECT_EQ(logs.count("repeated messages about EA left out"), 4u);
  EXPECT_TRUE(server->is_listening());
}
