#pragma once

// The log lines that peers cause (connecting, registering, leaving, the
// warnings about what they send, and the debug lines of what they send
// unasked). Each kind passes one limit shared by all connections (PeerLines),
// so that no peer, however often it reconnects, can fill the disk. On the
// server's loop thread only.

#include "qz_core/log.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace qz::bridge::detail {

struct State;

enum class PeerLine : std::size_t {
  Connected,
  Added,
  SentRegistration,
  Registered,
  RefreshSkipped,
  RefreshFailed,
  NotUtf8,
  Unparsable,
  UnknownReply,
  BadToken,
  TooLong,
  ReadError,
  Disconnected,
  Removed,
  // Debug lines: a heartbeat; a proxy request without the token (one with it
  // comes from the application's own tools, and is logged as it comes); a
  // reply nobody waits for (those to the bridge's requests come one a request,
  // and are logged as they come).
  Heartbeat,
  TokenlessProxyRequest,
  UnaskedReply,
  Count
};

// Each kind's share of a window (BridgeSettings::peer_log_window).
std::vector<std::size_t> peer_line_shares();

// Logs the line unless its kind has had its share of the window, after the
// summaries that have fallen due.
void log_peer_line(State& state, PeerLine kind, std::string_view peer, std::vector<core::log::Field> fields);

// Says what was left out and not yet summed up, its window ended or not (the
// bridge stops, or the application quits).
void summarise_peer_lines(State& state);

}  // namespace qz::bridge::detail
