#pragma once

// Per-launch secrets of the page hosts: the access token and the invocation key.

#include "qz_core/error.hpp"

#include <string>
#include <string_view>

namespace kavrix::desktop {

// 32 bytes from the system's random source, as 64 lower-case hex digits.
qz::core::Result<std::string> random_secret();

// Compares in time independent of where the texts differ.
bool secrets_equal(std::string_view given, std::string_view expected);

}  // namespace kavrix::desktop
