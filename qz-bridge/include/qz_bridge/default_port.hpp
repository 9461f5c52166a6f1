#pragma once

#include <cstdint>

namespace qz::bridge {

// Where the expert advisor looks for us unless it is told otherwise.
inline constexpr std::uint16_t kDefaultBridgePort = 8765;

}  // namespace qz::bridge
