#pragma once

#include <chrono>
#include <functional>

namespace qz::core::testing {

// Polls pred() until it holds; false when it did not within the time-out.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qz::core::testing
