#pragma once

// The last phase of a new entry: the gold daily cap and risk ladder, the
// order, and on a fill its registration everywhere the bot and the account
// track it (trade row, risk tracker, gold exit plan, position list, the wave
// strategies' last-signal time, the chart's entry marker).

#include "qz_core/error.hpp"
#include "qz_engine/trading/bot_runtime.hpp"
#include "qz_engine/trading/entry_signal.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::engine {

// A random version-4 UUID, hyphenated lower case; an error when the random
// source fails, for there is no safe fallback for an id that names a trade
// everywhere.
core::Result<std::string> new_trade_id(const BotRuntime::RandomBytes& random = system_random_bytes);

// The trade row's comment: compact JSON, keys sorted; a non-finite stop or
// target is null.
std::string trade_metadata(double sl, std::string_view source, std::string_view strategy, std::string_view timeframe,
                           double tp, std::span<const std::string> voters);

// "S1", "S2", "S3", "S5", "S6", "S7" as they are, "?" for any other setup.
std::string_view gold_setup_label(std::string_view setup);

// Sends every marker and connector the bot has made so far to its marker
// sink; a failure is only logged.
void draw_trade_markers(BotRuntime& runtime);

// The placement phase. Ends with an error only when the trade row cannot be
// written; the order is then closed again so that no untracked position stays
// open at the terminal.
core::Result<void> place_entry(BotRuntime& runtime, const BotHandles& handles, const CycleValues& cycle,
                               EntryCandidate& entry);

}  // namespace qz::engine
