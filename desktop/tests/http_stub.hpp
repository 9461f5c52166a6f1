/*
 * The constructor opens the socket and starts one thread, which takes connections one at a time:
 * it reads a request, records it, then asks the handler. A connection carries a single request and
 * is closed after the answer. Recording comes before the handler, under the mutex that requests()
 * also takes, so a test can see a request that never got an answer. The handler runs on the
 * serving thread, so state it shares with the test needs its own locking.
 */
#pragma once

// A loopback HTTP/1.1 server for tests: answers each request through a
// handler, or keeps the connection silent when the handler gives nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavrix::desktop::testing {

struct StubRequest {
  std::string method;
  std::string target;  // as on the request line (absolute form through a proxy)
  std::string headers;
  std::string body;
};

class HttpStub {
public:
  using Handler = std::function<std::optional<std::string>(const StubRequest&)>;

  explicit HttpStub(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // The port was left at zero, so the system picked a free one; getsockname is how the stub
    // learns which.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpStub() {
    stop_ = true;
    // The join comes before the closes, because the thread still uses fd_ and adds to held_ until
    // it ends.
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<StubRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string response(int status, const std::string& body, const std::string& extra_headers = "") {
    // The length counts the body's bytes. Each extra header must end in \r\n, since the next \r\n
    // is the blank line that ends the headers.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
  }

private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again when no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      auto req = read_request(c);
      if (!req) {
        ::close(c);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*req);
      }
      if (auto answer = handler_(*req)) {
        ::send(c, answer->data(), answer->size(), MSG_NOSIGNAL);
        ::close(c);
      } else {
        held_.push_back(c);
      }
    }
  }

  std::optional<StubRequest> read_request(int c) {
    std::string data;
    char buf[4096];
    std::size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }
    StubRequest r;
    std::string head = data.substr(0, header_end);
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers = head;
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      // 16 is the length of either spelling with its colon and space; stoul stops at the line's
      // end.
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    }
    r.body = data.substr(header_end + 4);
    while (r.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // A peer that closes early leaves a shorter body, which is still recorded.
      if (n <= 0) break;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<StubRequest> requests_;
};

}  // namespace kavrix::desktop::testing
