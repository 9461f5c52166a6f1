#pragma once

// What the desktop tests share beyond qz_core_testing: a loopback port held
// by the test.

#include "qz_core/testing/log_capture.hpp"
#include "qz_core/testing/temp_dir.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kavrix::desktop::testing {

using qz::core::testing::LogCapture;
using qz::core::testing::read_file;
using qz::core::testing::TempDir;
using qz::core::testing::write_file;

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
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kavrix::desktop::testing
