#pragma once

// Small helpers the desktop tests share: a temporary directory and a log
// sink that keeps what it is given.

#include "qz_core/log.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kavrix::desktop::testing {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrix-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LoggedEvent {
  qz::core::log::Level level;
  std::string target;
  std::string message;
  std::vector<qz::core::log::Field> fields;

  std::string field(const std::string& name) const {
    for (const auto& f : fields) {
      if (f.name == name) return f.value;
    }
    return "<absent>";
  }
};

// Installs itself as the global sink for the life of the object.
class CapturedLog {
public:
  CapturedLog() : sink_(std::make_shared<Sink>()) { previous_ = qz::core::log::set_sink(sink_); }
  ~CapturedLog() { qz::core::log::set_sink(previous_); }

  std::vector<LoggedEvent> events() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->events;
  }
  std::vector<LoggedEvent> with_message(const std::string& message) const {
    std::vector<LoggedEvent> out;
    for (auto& e : events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

private:
  struct Sink final : qz::core::log::Sink {
    bool enabled(qz::core::log::Level, std::string_view) const override { return true; }
    void write(const qz::core::log::Event& e) override {
      std::lock_guard lock(mutex);
      events.push_back(LoggedEvent{e.level, std::string(e.target), std::string(e.message), e.fields});
    }
    mutable std::mutex mutex;
    std::vector<LoggedEvent> events;
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<qz::core::log::Sink> previous_;
};

}  // namespace kavrix::desktop::testing

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavrix::desktop::testing {

// A loopback port held by a listening socket of the test, as another program
// holding the bridge's port would.
class HeldPort {
public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kavrix::desktop::testing
