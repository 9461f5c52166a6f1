#pragma once

// Per-launch secrets: the bridge token, the page host's access token and
// invocation key.

#include "qz_core/error.hpp"

#include <string>
#include <string_view>

namespace qz::core {

// 32 bytes from the system's random source, as 64 lower-case hex digits.
// Fails when the system's generator fails; there is no weaker fall-back.
Result<std::string> random_secret();

// Compares in time independent of where the texts differ. An empty expected
// secret matches nothing.
bool secrets_equal(std::string_view given, std::string_view expected);

}  // namespace qz::core
