/*
 * Connects a blocking socket to the loopback address and exchanges lines ended by a line feed,
 * either called directly by the test or from the thread that serve starts. read_line and that
 * thread share pending_ without a lock, so a test must not call read_line while the thread runs.
 * Just the list of received lines is guarded by the mutex. id_of and reply_line build the replies
 * that answer functions give.
 */
#include "qz_bridge/testing/test_peer.hpp"

#include "qz_core/json.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qz::bridge::testing {

TestPeer::TestPeer(std::uint16_t port, PeerOptions options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The buffer size is set before connecting because TCP settles its window scaling during the
  // handshake.
  if (options.receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  address_ = std::string(text) + ":" + std::to_string(ntohs(local.sin_port));
  // fd_ is set last, so a peer that reports itself connected also has its address.
  fd_ = fd;
}

TestPeer::~TestPeer() { close(); }

bool TestPeer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TestPeer::register_as(std::uint64_t login, std::string_view server, double balance) {
  std::string line = R"({"type":"register","login":)" + std::to_string(login) + R"(,"server":)";
  core::json::write_string(line, server);
  line += R"(,"balance":)";
  core::json::write_number(line, balance);
  line += R"(,"symbol":"EURUSD"})";
  return send_line(line);
}

std::optional<std::string> TestPeer::read_line(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool TestPeer::wait_closed(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Both an orderly end (0) and an error such as a reset count as closed.
    if (n <= 0) return true;
  }
  return true;
}

void TestPeer::close() {
  stopping_ = true;
  // The thread is joined before the descriptor is closed, so it cannot read from a number that has
  // been reused. A thread cannot join itself, hence the second condition.
  if (server_.joinable() && server_.get_id() != std::this_thread::get_id()) server_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestPeer::serve(std::function<std::optional<std::string>(const std::string&)> answer) {
  // Call this once per open peer: assigning to a std::thread that is still joinable ends the
  // program.
  server_ = std::thread([this, answer = std::move(answer)] {
    while (!stopping_) {
      // The short time-out lets the loop notice stopping_ soon; a half-received line stays in
      // pending_ for the next turn.
      auto line = read_line(std::chrono::milliseconds(20));
      if (!line) continue;
      {
        // The line is recorded before it is answered, so a test that has seen the reply's effect
        // also finds the line in received(). The lock is released before answer runs.
        std::lock_guard lock(mutex_);
        received_.push_back(*line);
      }
      if (auto reply = answer(*line)) send(*reply + "\n");
    }
  });
}

std::vector<std::string> TestPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t TestPeer::received_count() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::string id_of(std::string_view line) {
  auto v = core::json::parse(line);
  // Text that does not parse, and an id that is missing or not a string, both give "".
  if (!v) return "";
  const auto* id = v->find("id");
  return id && id->is_string() ? id->as_string() : "";
}

std::string reply_line(std::string_view id, std::string_view data_json) {
  std::string out = R"({"id":)";
  core::json::write_string(out, id);
  out += R"(,"success":true,"data":)";
  // The data is pasted in unquoted, so it must itself be valid JSON.
  out += data_json;
  out += '}';
  return out;
}

}  // namespace qz::bridge::testing
