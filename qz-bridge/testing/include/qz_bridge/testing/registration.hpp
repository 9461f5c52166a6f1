#pragma once

// Waiting for the bridge to have read an expert advisor's registration.

#include "qz_bridge/server.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace qz::bridge::testing {

// True once the pool holds a registered connection (of this login, when
// given); false when none came within the time-out.
bool wait_registered(const BridgeServer& server, std::optional<std::uint64_t> login = std::nullopt,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qz::bridge::testing
