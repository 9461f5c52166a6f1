#pragma once

// An expert advisor's candle reply read straight into candles, without
// building a JSON tree. The reader knows only the plain form the expert
// advisor writes: a reply object of "id", "success", "data" and "error", the
// data an array of flat candle objects, strings without escapes, ASCII only.
// Whatever it does not know, or would read as an error, it leaves to the
// general path (classify_line, then candles_from_ea_json), which then gives
// today's answer or error; what it does read is what that path would give.

#include "qz_core/candle.hpp"
#include "qz_core/error.hpp"
#include "qz_core/json.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::bridge::detail {

struct PlainCandleReply {
  std::string id;
  bool success = false;
  std::optional<std::string> error;
  std::vector<core::Candle> candles;
};

// The reply on one received line (line end included or not), or none when
// the general path must read it.
std::optional<PlainCandleReply> read_plain_candle_reply(std::string_view line);

// A candle's time from its JSON value, as the general path reads it.
core::Result<std::chrono::sys_seconds> candle_time_of(const core::json::Value& t);

}  // namespace qz::bridge::detail
