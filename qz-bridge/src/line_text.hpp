#pragma once

// Texts the bridge logs or sends about lines and waits.

#include "qz_core/text.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qz::bridge::detail {

// A received line as it may be logged: the bridge token and the value of every
// "token" member replaced by <redacted>, then cut to at most `max_bytes`
// (on a character boundary) with the full length noted.
std::string loggable_line(std::string_view line, std::string_view token, std::size_t max_bytes = 256);

// A text a peer sent (an id, a name, a symbol, an error) as it may be logged:
// cut the same way, so that no peer decides how long a log line grows.
inline constexpr std::size_t kLoggedTextBytes = core::kExcerptBytes;
std::string loggable_text(std::string_view text, std::size_t max_bytes = kLoggedTextBytes);

// A wait as written in messages: "60s", "1.5s", "250ms".
std::string duration_text(std::chrono::milliseconds d);

}  // namespace qz::bridge::detail
