#pragma once

// A small blocking HTTP/1.1 client over a raw socket, so the host tests see
// exactly the bytes a browser or a tool would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrix::desktop::testing {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string{} : it->second;
  }
};

class Connection {
public:
  explicit Connection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends what it can; a server that stops reading makes this return false.
  bool send(std::string_view data) {
    while (!data.empty()) {
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `marker` is in the received bytes (or the peer closes or the
  // time-out passes); gives everything received so far.
  std::string read_until(std::string_view marker) {
    char buf[4096];
    while (pending_.find(marker) == std::string::npos) {
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return pending_;
  }

  // One response: head, then a body of Content-Length bytes or up to close.
  std::optional<HttpResponse> read_response() {
    read_until("\r\n\r\n");
    auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    HttpResponse res;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    auto first_end = head.find("\r\n");
    auto status_line = head.substr(0, first_end);
    res.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    std::size_t pos = first_end == std::string::npos ? head.size() : first_end + 2;
    while (pos < head.size()) {
      auto line_end = std::min(head.find("\r\n", pos), head.size());
      auto line = head.substr(pos, line_end - pos);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      res.headers[name] = value;
      pos = line_end + 2;
    }
    if (res.status == 100) return res;
    if (res.headers.contains("content-length")) {
      std::size_t len = std::stoul(res.headers["content-length"]);
      char buf[4096];
      while (pending_.size() < len) {
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending_.append(buf, static_cast<std::size_t>(n));
      }
      res.body = pending_.substr(0, len);
      pending_.erase(0, std::min(len, pending_.size()));
    }
    return res;
  }

  // Drops what was read so far (the head of a stream, say).
  void consume() { pending_.clear(); }

private:
  int fd_ = -1;
  std::string pending_;
};

struct Header {
  std::string name;
  std::string value;
};

// A request text; Host and Content-Length are added unless given.
inline std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                                const std::vector<Header>& headers = {}, std::string_view body = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  bool has_length = false;
  for (const auto& h : headers) {
    has_host |= h.name == "Host";
    has_length |= h.name == "Content-Length" || h.name == "Transfer-Encoding";
    text += h.name + ": " + h.value + "\r\n";
  }
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!has_length && (!body.empty() || method == "POST")) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

inline HttpResponse fetch(std::uint16_t port, std::string_view method, std::string_view target,
                          const std::vector<Header>& headers = {}, std::string_view body = {}) {
  Connection c(port);
  c.send(request_text(method, target, port, headers, body));
  auto res = c.read_response();
  if (!res) throw std::runtime_error("no answer to " + std::string(method) + " " + std::string(target));
  return *res;
}

}  // namespace kavrix::desktop::testing
