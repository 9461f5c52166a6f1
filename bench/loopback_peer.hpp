#pragma once

// A minimal expert advisor for the bridge benchmarks: a loopback socket that
// answers every request line at once with data the benchmark chooses, and no
// JSON work of its own.

#include "qz_bridge/server.hpp"
#include "qz_core/log.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavrix_bench {

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// The reply data (JSON text) for one request line.
using AnswerData = std::function<std::string_view(std::string_view line)>;

// Answers every request line read from `fd` with its id and `data(line)`,
// skipping registration and heartbeat lines, until the connection ends.
inline void answer_lines(int fd, const AnswerData& data) {
  std::string in, out;
  std::vector<char> chunk(1 << 16);
  while (true) {
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) return;
    in.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    out.clear();
    while (true) {
      std::size_t nl = in.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(in.data() + start, nl - start);
      start = nl + 1;
      if (line.find("\"type\"") != std::string_view::npos) continue;
      std::size_t id_at = line.find("\"id\":\"") + 6;
      out += "{\"id\":\"";
      out += line.substr(id_at, line.find('"', id_at) - id_at);
      out += "\",\"success\":true,\"data\":";
      out += data(line);
      out += "}\n";
    }
    in.erase(0, start);
    if (!out.empty() && !send_all(fd, out)) return;
  }
}

struct QuietSink : qz::core::log::Sink {
  bool enabled(qz::core::log::Level, std::string_view) const override { return false; }
  void write(const qz::core::log::Event&) override {}
};

// A started bridge server with one registered peer that answers every
// request line with `data(line)` from a thread of its own; logging off.
struct CannedBridge {
  CannedBridge(AnswerData data, std::string_view symbol) {
    qz::core::log::set_sink(std::make_shared<QuietSink>());
    qz::bridge::BridgeSettings settings;
    settings.port = 0;
    server = std::make_unique<qz::bridge::BridgeServer>(settings);
    if (!server->start()) std::abort();
    fd = connect_to(server->port());
    send_all(fd, "{\"type\":\"register\",\"login\":1,\"server\":\"Bench\",\"balance\":1000.0,\"symbol\":\"" +
                     std::string(symbol) + "\"}\n");
    peer = std::thread([this, data = std::move(data)] { answer_lines(fd, data); });
    while (server->connections().empty() || !server->connections()[0].registration) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~CannedBridge() {
    server->stop();
    ::shutdown(fd, SHUT_RDWR);
    peer.join();
    ::close(fd);
  }
  CannedBridge(const CannedBridge&) = delete;
  CannedBridge& operator=(const CannedBridge&) = delete;

  std::unique_ptr<qz::bridge::BridgeServer> server;
  int fd = -1;
  std::thread peer;
};


}  // namespace kavrix_bench
