/*
 * Polls the server's list of connections until one shows a registration, so a test can wait for
 * the bridge itself to have read it.
 */
#include "qz_bridge/testing/registration.hpp"

#include "qz_core/testing/wait.hpp"

namespace qz::bridge::testing {

bool wait_registered(const BridgeServer& server, std::optional<std::uint64_t> login,
                     std::chrono::milliseconds timeout) {
  return core::testing::wait_until(
      [&] {
        for (const auto& e : server.connections()) {
          // With no login given, one registered connection of whatever login is enough.
          if (e.registration && (!login || e.registration->login == *login)) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace qz::bridge::testing
