#pragma once

// A plain blocking TCP peer on 127.0.0.1 that plays an expert advisor or a
// proxy client in tests, written without the bridge's own code.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qz::bridge::testing {

struct PeerOptions {
  int receive_buffer = 0;  // bytes; 0 keeps the system's
};

class TestPeer {
public:
  explicit TestPeer(std::uint16_t port, PeerOptions options = {});
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Our end as the bridge names the peer: "127.0.0.1:50123".
  const std::string& address() const { return address_; }

  bool send(std::string_view bytes);
  bool send_line(std::string_view text) { return send(std::string(text) + "\n"); }
  // Sends a registration line for this login.
  bool register_as(std::uint64_t login, std::string_view server = "Demo-Server", double balance = 10000.0);

  // The next line without its line feed; none on time-out or end of stream.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True once the bridge has closed its side (queued bytes are discarded).
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close();

  // Answers every line from a background thread with answer(line); no reply
  // when it gives none. The lines seen are kept in received().
  void serve(std::function<std::optional<std::string>(const std::string&)> answer);
  std::vector<std::string> received() const;
  std::size_t received_count() const;

private:
  int fd_ = -1;
  std::string address_;
  std::string pending_;
  std::thread server_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

// The "id" member of a request line, or "".
std::string id_of(std::string_view line);

// A reply line {"id":…,"success":true,"data":data_json}.
std::string reply_line(std::string_view id, std::string_view data_json);

}  // namespace qz::bridge::testing
