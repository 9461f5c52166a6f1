#pragma once

// The fixture of the bridge tests: a server on a free loopback port with
// short time-outs, its log captured, and helpers to connect peers.

#include "qz_bridge/server.hpp"
#include "qz_bridge/symbols.hpp"
#include "qz_bridge/testing/test_peer.hpp"
#include "qz_core/testing/log_capture.hpp"
#include "qz_core/testing/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qz::bridge::testing {

using namespace std::chrono_literals;
namespace json = core::json;
using bridge::BridgeServer;
using bridge::BridgeSettings;
using core::CoreError;
using core::Result;
using bridge::RequestResult;
using core::testing::LogCapture;
using core::testing::wait_until;

inline BridgeSettings test_settings() {
  BridgeSettings s;
  s.port = 0;
  s.request_timeout = 20s;
  s.relay_timeout = 20s;
  return s;
}

// Why a request failed, by name; "<success>" when it did not.
inline std::string_view failure_of(const RequestResult& r) { return r ? "<success>" : failure_name(r.error().reason()); }

inline std::string error_text(const Result<json::Value>& r) { return r ? "<success " + json::to_string(*r) + ">" : r.error().to_string(); }

// An answer function that replies with the same data to every request.
inline auto answer_with(std::string data_json) {
  return [data_json](const std::string& line) -> std::optional<std::string> { return reply_line(id_of(line), data_json); };
}

inline auto never_answer() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

// How many lines with this message the log accounts for: those written, and
// those its summaries count as left out (the bridge writes what is left out
// when its window ends or the bridge stops).
inline std::size_t accounted_lines(const LogCapture& logs, std::string_view message) {
  std::size_t n = 0;
  for (const auto& e : logs.events()) {
    if (e.message == message) {
      ++n;
    } else if ((e.message == "repeated warnings about EA left out" && e.field("warning") == message) ||
               (e.message == "repeated messages about EA left out" && e.field("message") == message)) {
      n += std::stoul(e.field("left_out"));
    }
  }
  return n;
}

class Bridge : public ::testing::Test {
protected:
  void start(BridgeSettings s = test_settings()) {
    server = std::make_unique<BridgeServer>(std::move(s));
    // A fresh symbol list, so registrations send no refresh request of their own.
    server->symbol_cache().store({});
    auto started = server->start();
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
  }

  bool pooled(const std::string& address) const {
    for (const auto& e : server->connections()) {
      if (e.peer == address) return true;
    }
    return false;
  }

  // A connected peer, already in the pool.
  std::unique_ptr<TestPeer> connect(PeerOptions options = {}) {
    auto peer = std::make_unique<TestPeer>(server->port(), options);
    EXPECT_TRUE(peer->connected());
    EXPECT_TRUE(wait_until([&] { return pooled(peer->address()); }));
    return peer;
  }

  // A peer that registered, answering every request with data_json.
  std::unique_ptr<TestPeer> expert_advisor(std::uint64_t login, std::string data_json) {
    auto peer = connect();
    EXPECT_TRUE(peer->register_as(login));
    EXPECT_TRUE(wait_until([&] {
      for (const auto& e : server->connections()) {
        if (e.peer == peer->address() && e.registration) return true;
      }
      return false;
    }));
    peer->serve(answer_with(std::move(data_json)));
    return peer;
  }

  std::future<RequestResult> request_later(std::string action, json::Value params = {}) {
    return std::async(std::launch::async, [this, action, params] { return server->send_request(action, params); });
  }

  LogCapture logs;
  std::unique_ptr<BridgeServer> server;
};

}  // namespace qz::bridge::testing
