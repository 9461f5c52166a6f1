#pragma once

// The log lines that peers cause (connecting, registering, leaving, and the
// warnings about what they send). Each kind passes one limit shared by all
// connections (PeerLines), so that no peer, however often it reconnects, can
// fill the disk. On the server's loop thread only.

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
  Count
};

// Logs the line unless its kind has had its share of the window, after the
// summaries that have fallen due.
void log_peer_line(State& state, PeerLine kind, std::string_view peer, std::vector<core::log::Field> fields);

// Says what was left out and not yet summed up (the bridge stops).
void summarise_peer_lines(State& state);

}  // namespace qz::bridge::detail
