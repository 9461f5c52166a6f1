#pragma once

// The one object through which the application reaches MetaTrader 5: a TCP
// listener for expert advisors, the pool of their connections, and requests
// matched to replies by id.
//
// The server runs its own event loop on its own thread. Every public call is
// a plain blocking call, safe from any thread except the server's own: hooks
// and reply handlers run there, must not block, and make their requests with
// send_request_async (send_request there fails at once instead of stalling
// the loop that would deliver its reply). The server must outlive the calls
// made on it.

#include "qz_bridge/default_port.hpp"
#include "qz_bridge/protocol.hpp"
#include "qz_bridge/request_error.hpp"
#include "qz_core/candle.hpp"
#include "qz_core/error.hpp"
#include "qz_core/json.hpp"
#include "qz_core/mt5_records.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::bridge {

class CalendarCache;
class SymbolCache;
namespace detail {
struct State;
}

struct BridgeSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultBridgePort;  // 0 picks a free port; see BridgeServer::port
  // How long a request may take, queueing on a full connection included.
  std::chrono::milliseconds request_timeout{60'000};
  // The same for a request relayed for a proxy client.
  std::chrono::milliseconds relay_timeout{60'000};
  // How long stop waits for the listener to end, and how often it looks.
  std::chrono::milliseconds stop_wait{3'000};
  std::chrono::milliseconds stop_poll{50};
  // Pause after a failed accept, so a lack of descriptors cannot spin the loop.
  std::chrono::milliseconds accept_error_pause{100};
  // A longer line closes its connection (a 50,000-candle reply is about 5 MB).
  std::size_t max_line_bytes = 64u << 20;
  // What the unfinished lines of all connections may hold together; the
  // connection whose line would pass it is closed like one with a longer line.
  std::size_t max_unfinished_bytes = 256u << 20;
  // Until a connection identifies itself (a registration, or a proxy request
  // with the token) its lines may be this long, and the unfinished lines of
  // all such connections share a budget of their own, apart from the one
  // above, so they cannot crowd out an expert advisor's replies.
  std::size_t max_unidentified_line_bytes = 1u << 20;
  std::size_t max_unidentified_unfinished_bytes = 16u << 20;
  // How long the symbol-list refresh after a registration waits for its reply.
  std::chrono::milliseconds symbol_refresh_timeout{10'000};
  // The lines peers cause (connecting, registering, leaving, warnings) share
  // one limit, whichever connection they come from: the first few of each
  // kind in this window, then one line a window saying how many were left out.
  std::chrono::milliseconds peer_log_window{60'000};
};

// What the expert advisor closed of a position, and what it still holds.
struct PartialCloseReply {
  double closed_volume = 0.0;
  double remaining_volume = 0.0;
  double profit = 0.0;  // of the closed volume
  bool operator==(const PartialCloseReply&) const = default;
};

// One pooled connection as seen from outside.
struct PoolEntry {
  std::string peer;  // "127.0.0.1:50123"
  std::optional<RegisterMessage> registration;
};

class BridgeServer {
public:
  // `token` is the secret proxy requests must carry (see random_secret).
  BridgeServer(BridgeSettings settings, std::string token);
  // Draws the token; should the system's random source fail, start() refuses.
  explicit BridgeServer(BridgeSettings settings = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Starts the listener unless it is already listening.
  core::Result<void> start();
  // Ends the listener, fails every pending request, empties the pool and closes
  // the pooled connections, so connected expert advisors reconnect.
  void stop();
  // Writes what was left out of the log of the lines peers cause and is not
  // summed up yet, its window ended or not: stop() does, after the lines of
  // the connections it closes, and the application before it quits.
  void summarise_left_out_lines();

  core::Mt5Status status() const;
  bool is_connected() const;  // at least one pooled connection, registered or not
  bool is_listening() const;
  // The bound port while listening (the configured one before the first start).
  std::uint16_t port() const;
  // The secret proxy requests must carry: 64 lower-case hexadecimal characters.
  const std::string& token() const;
  const BridgeSettings& settings() const;

  // Sends one request to an expert advisor and gives the reply's data. params
  // must be an object (its members become the request's parameters) or null.
  // A failure says why (RequestError::reason) beside its text.
  RequestResult send_request(std::string_view action, core::json::Value params);
  RequestResult send_request(std::string_view action, core::json::Value params, std::chrono::milliseconds timeout);

  // The same without blocking; `done` runs once, on the server's thread.
  using ReplyHandler = std::function<void(RequestResult)>;
  void send_request_async(std::string_view action, core::json::Value params, std::chrono::milliseconds timeout,
                          ReplyHandler done);

  // The pool in join order.
  std::vector<PoolEntry> connections() const;

  // Runs on the server's thread after each registration has been stored
  // (a repeated registration of a connection included).
  using RegistrationHook = std::function<void(const RegisterMessage& message, const std::string& peer)>;
  void set_registration_hook(RegistrationHook hook);

  // ---- requests to an expert advisor (operations.cpp) ----

  // The Market Watch names, from the symbol cache while it is fresh.
  core::Result<std::vector<std::string>> get_symbols();
  // The broker's name for an application symbol ("eur/usd" to "EURUSD.pro"),
  // or the input unchanged; fetches the list first when the cache is stale.
  std::string resolve_symbol(std::string_view symbol);
  core::Result<core::MT5SymbolInfo> get_symbol_info(std::string_view symbol);
  // The newest `count` bars, oldest first.
  core::Result<std::vector<core::Candle>> get_candles(std::string_view symbol, std::string_view timeframe,
                                                      std::uint32_t count);
  // `count` bars ending `start_pos` bars before the newest, oldest first.
  core::Result<std::vector<core::Candle>> get_candles_from(std::string_view symbol, std::string_view timeframe,
                                                           std::uint32_t count, std::uint32_t start_pos);
  // The open positions as the expert advisor sent them.
  core::Result<std::vector<core::json::Value>> get_positions();
  // Closes the whole position; gives its profit plus swap.
  core::Result<double> close_position(std::string_view symbol, std::int64_t ticket);
  // Closes `volume` lots of the position with this ticket; the symbol only
  // names it in the log.
  core::Result<PartialCloseReply> close_partial(std::string_view symbol, std::int64_t ticket, double volume);
  // A market order ("buy" or "sell") with the volume snapped to the symbol's
  // rules; gives the ticket.
  core::Result<std::int64_t> send_order(std::string_view symbol, std::string_view order_type, double volume,
                                        double stop_loss, double take_profit, std::optional<std::string> comment);
  core::Result<core::MT5AccountInfo> get_account();
  // The calendar around now, served from the cache when it covers the window.
  core::Result<std::vector<core::CalendarEvent>> get_calendar_events(std::uint32_t hours_ahead,
                                                                     std::uint32_t hours_back);

  SymbolCache& symbol_cache();
  CalendarCache& calendar_cache();

  struct Impl;

private:
  void refresh_symbols_after_registration(const std::shared_ptr<detail::State>& state, const std::string& peer);
  // send_request("get_candles", params) with its data read into candles.
  core::Result<std::vector<core::Candle>> request_candles(core::json::Value params);

  std::shared_ptr<SymbolCache> symbols_;
  std::shared_ptr<CalendarCache> calendar_;
  // Last, so it goes first: its loop thread ends before the caches the
  // registration hook reaches.
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::bridge
