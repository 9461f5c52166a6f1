#include "peer_log.hpp"

#include "bridge_state.hpp"

#include <iterator>

namespace qz::bridge::detail {

namespace log = core::log;

namespace {

struct PeerLineText {
  log::Level level;
  std::string_view target;
  std::string_view message;
  std::size_t shown = PeerLines::kShown;  // a window
};

// An expert advisor sends a heartbeat every 10 s: room for ten of them.
constexpr std::size_t kHeartbeatsShown = 60;

constexpr PeerLineText kPeerLineTexts[] = {
    {log::Level::Info, kServerTarget, "EA connected"},
    {log::Level::Info, kServerTarget, "EA added to connection pool"},
    {log::Level::Info, kServerTarget, "EA sent registration (re-register is OK)"},
    {log::Level::Info, kServerTarget, "EA registered"},
    {log::Level::Info, kServerTarget, "symbol cache refresh already in progress or still valid, skipping"},
    {log::Level::Warn, kServerTarget, "failed to refresh symbol cache on register"},
    {log::Level::Warn, kServerTarget, "skipping non-UTF-8 frame from EA (connection kept open)"},
    {log::Level::Warn, kServerTarget, "failed to parse incoming message"},
    {log::Level::Warn, kConnectionTarget, "received response for unknown request id"},
    {log::Level::Warn, kServerTarget, "proxy_request rejected: invalid or missing auth token"},
    {log::Level::Error, kServerTarget, "line from EA exceeds the length limit, closing connection"},
    {log::Level::Error, kServerTarget, "read error on EA connection"},
    {log::Level::Info, kServerTarget, "EA disconnected (EOF)"},
    {log::Level::Info, kServerTarget, "EA removed from connection pool"},
    {log::Level::Debug, kServerTarget, "heartbeat received", kHeartbeatsShown},
    {log::Level::Debug, kServerTarget, "proxy request received"},
    {log::Level::Debug, kServerTarget, "received EA response"},
};
static_assert(std::size(kPeerLineTexts) == static_cast<std::size_t>(PeerLine::Count));

// A summary goes where its lines go, at their level (a summary of debug lines
// is no news where they are not written); warnings and errors are summed up
// as warnings.
void log_left_out(const std::vector<PeerLines::LeftOut>& summaries) {
  for (const auto& s : summaries) {
    const auto& text = kPeerLineTexts[s.kind];
    if (text.level <= log::Level::Info) {
      log::emit(text.level, text.target, "repeated messages about EA left out",
                {log::field("peer", s.peer), log::field("message", text.message), log::field("left_out", s.count)});
    } else {
      log::warn(text.target, "repeated warnings about EA left out",
                {log::field("peer", s.peer), log::field("warning", text.message), log::field("left_out", s.count)});
    }
  }
}

// Wakes the loop when the next summary falls due, so that a flood that has
// ended is still summed up within its window.
void arm_summary(State& state) {
  const auto due = state.peer_lines.next_due();
  if (!due || (state.peer_lines_summary_at && *state.peer_lines_summary_at <= *due)) return;
  state.peer_lines_summary_at = due;
  state.peer_lines_timer.expires_at(*due);  // ends a later wait
  state.peer_lines_timer.async_wait([s = &state](const boost::system::error_code& ec) {
    if (ec) return;  // replaced by an earlier one, or the server goes
    s->peer_lines_summary_at.reset();
    log_left_out(s->peer_lines.due(Clock::now()));
    arm_summary(*s);
  });
}

}  // namespace

void log_peer_line(State& state, PeerLine kind, std::string_view peer, std::vector<log::Field> fields) {
  const auto k = static_cast<std::size_t>(kind);
  auto verdict = state.peer_lines.note(k, peer, Clock::now());
  log_left_out(verdict.summaries);
  if (verdict.log) {
    const auto& text = kPeerLineTexts[k];
    log::emit(text.level, text.target, text.message, std::move(fields));
  } else {
    arm_summary(state);
  }
}

std::vector<std::size_t> peer_line_shares() {
  std::vector<std::size_t> shares;
  for (const auto& text : kPeerLineTexts) shares.push_back(text.shown);
  return shares;
}

void summarise_peer_lines(State& state) { log_left_out(state.peer_lines.take_all()); }

}  // namespace qz::bridge::detail
