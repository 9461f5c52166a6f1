// The bridge's requests to an expert advisor: symbols and their cache,
// symbol details, candles, positions, closing, orders, the account and the
// calendar. All of them go through send_request.

#include "line_text.hpp"
#include "peer_log.hpp"
#include "qz_bridge/calendar_cache.hpp"
#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/orders.hpp"
#include "qz_bridge/server.hpp"
#include "qz_bridge/symbols.hpp"
#include "qz_core/log.hpp"

#include <algorithm>

namespace qz::bridge {

namespace json = core::json;
namespace log = core::log;
using core::CoreError;
using core::Result;

namespace {

constexpr std::string_view kTarget = "qz_bridge::server";

json::Member kv(std::string key, json::Value value) { return {std::move(key), std::move(value), {}}; }

json::Value no_params() { return json::Object{}; }

Result<std::vector<std::string>> read_symbol_names(const json::Value& data) {
  auto names = json::read_list(data, json::read_string);
  if (!names) return std::unexpected(CoreError::mt5("failed to parse symbols list: " + names.error().to_string()));
  return std::move(names).value();
}

// The refresh reports its own texts for some of send_request's failures.
CoreError refresh_error(const RequestError& e) {
  // Only these four reasons are reworded; for the rest the caller sees the error send_request
  // reported.
  switch (e.reason()) {
    case RequestFailure::NoExpertAdvisor: return CoreError::connection("not connected");
    case RequestFailure::TimedOut: return CoreError::mt5("symbol cache refresh timed out");
    case RequestFailure::Cancelled: return CoreError::mt5("symbol cache refresh cancelled");
    case RequestFailure::UnexplainedError: return CoreError::mt5("symbol refresh failed");
    default: return e;
  }
}

// Used by the background refresh only. A list that cannot be read is a serialization error here,
// while read_symbol_names reports it to callers of get_symbols as an mt5 error.
Result<std::vector<std::string>> refreshed_names(const RequestResult& reply) {
  if (!reply) return std::unexpected(refresh_error(reply.error()));
  auto names = json::read_list(*reply, json::read_string);
  if (!names) return std::unexpected(CoreError::serialization(names.error().to_string()));
  return std::move(names).value();
}

}  // namespace

SymbolCache& BridgeServer::symbol_cache() { return *symbols_; }
CalendarCache& BridgeServer::calendar_cache() { return *calendar_; }

// Runs on the server's thread after a registration: at most one refresh at a
// time, and none while the list is fresh.
void BridgeServer::refresh_symbols_after_registration(const std::shared_ptr<detail::State>& state,
                                                      const std::string& peer) {
  // The callback captures copies of this pointer, the state and the peer name, but not the server
  // itself, so it touches no member of the server when the reply arrives.
  auto symbols = symbols_;
  if (!symbols->try_begin_refresh()) {
    detail::log_peer_line(*state, detail::PeerLine::RefreshSkipped, peer, {log::field("peer", peer)});
    return;
  }
  // The refresh is claimed from here on. The callback gives it up with end_refresh when the names
  // cannot be had, and on success calls store instead; a new way out of the callback needs one of
  // the two as well.
  send_request_async("get_symbols", no_params(), settings().symbol_refresh_timeout,
                     [symbols, state, peer](RequestResult reply) {
                       auto names = refreshed_names(reply);
                       // The cache first, so that the log line tells of a finished refresh.
                       if (!names) {
                         symbols->end_refresh();
                         // The text may quote what the expert advisor sent, cut where it
                         // was read: cutting it again would name the wrong length.
                         detail::log_peer_line(*state, detail::PeerLine::RefreshFailed, peer,
                                               {log::field("error", names.error())});
                         return;
                       }
                       const auto count = names->size();
                       symbols->store(make_symbol_entries(*names));
                       log::info(kTarget, "symbol cache refreshed", {log::field("count", count)});
                     });
}

// A fresh list answers without a request. Otherwise the reply replaces the list, and a failed
// request or an unreadable reply returns before store, so nothing is written then. This path does
// not go through try_begin_refresh and may ask while a background refresh is still under way.
Result<std::vector<std::string>> BridgeServer::get_symbols() {
  if (auto names = symbols_->fresh_names()) return std::move(*names);
  auto data = QZ_TRY(send_request("get_symbols", no_params()));
  auto names = QZ_TRY(read_symbol_names(data));
  symbols_->store(make_symbol_entries(names));
  return names;
}

// May send a get_symbols request of its own and wait for it before the caller's request goes out.
// The result of get_symbols is dropped because only the list it stores matters here, and its
// failure does not stop the caller.
std::string BridgeServer::resolve_symbol(std::string_view symbol) {
  if (auto resolved = symbols_->resolve_if_fresh(symbol)) return std::move(*resolved);
  // Without a list the input is used as it is.
  (void)get_symbols();
  return symbols_->resolve(symbol);
}

Result<core::MT5SymbolInfo> BridgeServer::get_symbol_info(std::string_view symbol) {
  std::string resolved = resolve_symbol(symbol);
  auto data = QZ_TRY(send_request("get_symbol_info", json::Object{kv("symbol", resolved)}));
  auto info = core::read_mt5_symbol_info(data);
  if (!info) return std::unexpected(CoreError::mt5("failed to parse symbol info: " + info.error().to_string()));
  return std::move(info).value();
}

Result<std::vector<core::Candle>> BridgeServer::get_candles(std::string_view symbol, std::string_view timeframe,
                                                            std::uint32_t count) {
  return get_candles_from(symbol, timeframe, count, 0);
}

Result<std::vector<core::Candle>> BridgeServer::get_candles_from(std::string_view symbol, std::string_view timeframe,
                                                                 std::uint32_t count, std::uint32_t start_pos) {
  std::string resolved = resolve_symbol(symbol);
  return request_candles(json::Object{kv("symbol", resolved), kv("timeframe", timeframe),
                                      kv("count", std::uint64_t{count}), kv("start_pos", std::uint64_t{start_pos})});
}

// Only the outer array is checked. The entries are handed on as the JSON values received, so the
// caller has to check the kind and members of each one.
Result<std::vector<json::Value>> BridgeServer::get_positions() {
  auto data = QZ_TRY(send_request("get_positions", no_params()));
  if (!data.is_array()) {
    return std::unexpected(
        CoreError::mt5("failed to parse positions: " + json::invalid_type(data, "a sequence").to_string()));
  }
  return std::move(data.as_array());
}

Result<double> BridgeServer::close_position(std::string_view symbol, std::int64_t ticket) {
  std::string resolved = resolve_symbol(symbol);
  // Written before the request, so the attempt is in the log even when no reply comes.
  log::info(kTarget, "sending close_position to EA",
            {log::field("symbol", detail::loggable_text(resolved)), log::field("ticket", ticket)});
  auto data =
      QZ_TRY(send_request("close_position", json::Object{kv("symbol", resolved), kv("ticket", ticket)}));
  // A missing or non-numeric figure counts as 0: profit 12.5 with swap -0.75 returns 11.75, and
  // without a swap member 12.5. A result of 0.0 can therefore also come from a reply that holds
  // neither figure.
  auto member = [&](std::string_view key) {
    const json::Value* v = data.is_object() ? data.find(key) : nullptr;
    return v && v->is_number() ? v->as_double() : 0.0;
  };
  return member("profit") + member("swap");
}

// The ticket alone names the position in the request. The symbol is used just for the log line,
// which is why it is not resolved first.
Result<PartialCloseReply> BridgeServer::close_partial(std::string_view symbol, std::int64_t ticket, double volume) {
  log::info(kTarget, "sending close_partial to EA",
            {log::field("symbol", detail::loggable_text(symbol)), log::field("ticket", ticket),
             log::field("volume", volume)});
  auto data = QZ_TRY(send_request("close_partial", json::Object{kv("ticket", ticket), kv("volume", volume)}));
  // Unlike a whole close, a missing figure cannot be taken as 0: the engine
  // would book the rest of the position as closed.
  PartialCloseReply reply;
  // The first figure missing in this order is the one the error names: a reply with closed_volume
  // and profit but no remaining_volume fails on "remaining_volume", and the volume already read is
  // discarded with it.
  for (auto [key, slot] : {std::pair{"closed_volume", &reply.closed_volume},
                           std::pair{"remaining_volume", &reply.remaining_volume}, std::pair{"profit", &reply.profit}}) {
    const json::Value* v = data.is_object() ? data.find(key) : nullptr;
    if (!v || !v->is_number()) {
      // The request has been answered by now, so this error does not show that the position is
      // untouched.
      return std::unexpected(
          CoreError::mt5(std::string("failed to parse partial close result: missing number '") + key + "'"));
    }
    *slot = v->as_double();
  }
  return reply;
}

Result<std::int64_t> BridgeServer::send_order(std::string_view symbol, std::string_view order_type, double volume,
                                              double stop_loss, double take_profit,
                                              std::optional<std::string> comment) {
  // An empty name would match the first symbol of the Market Watch.
  if (normalize_symbol(symbol).empty()) {
    // The test is on the normalized name, so an input that normalizes to nothing is turned away
    // too, before any request is sent.
    return std::unexpected(CoreError::invalid_config("Cannot place order without a symbol"));
  }
  std::string resolved = resolve_symbol(symbol);
  double normalized = volume;
  // Fitting the volume is best effort: when the symbol details cannot be had, their error is
  // dropped and the volume goes out as given. get_symbol_info resolves the resolved name once
  // more, which can mean another get_symbols request while no fresh list is held.
  if (auto info = get_symbol_info(resolved)) normalized = normalize_volume(volume, *info);
  log::info(kTarget, "sending order to EA",
            {log::field("symbol", detail::loggable_text(resolved)), log::field("order_type", order_type),
             log::field("raw_volume", volume),
             log::field("normalized_volume", normalized)});
  // The order type is sent under two keys with the same value; a change to one must be made to
  // both. stop_loss and take_profit are sent whatever their value.
  json::Object params{kv("symbol", resolved),          kv("type", order_type),
                      kv("order_type", order_type),    kv("volume", normalized),
                      kv("stop_loss", stop_loss),      kv("take_profit", take_profit)};
  // Left out only when no comment was given; an empty string is still sent.
  if (comment) params.push_back(kv("comment", std::move(*comment)));
  auto data = QZ_TRY(send_request("send_order", std::move(params)));
  auto result = core::read_order_result(data);
  // The expert advisor has already answered, so a failure to read the reply does not show that no
  // order was placed. Repeating the call on this error could place a second one.
  if (!result) return std::unexpected(CoreError::mt5("failed to parse order result: " + result.error().to_string()));
  return order_ticket(*result);
}

Result<core::MT5AccountInfo> BridgeServer::get_account() {
  auto data = QZ_TRY(send_request("get_account_info", no_params()));
  auto info = core::read_mt5_account_info(data);
  if (!info) return std::unexpected(CoreError::mt5("failed to parse account info: " + info.error().to_string()));
  return std::move(info).value();
}

// Tries the cached events, then a remembered failure, and only then sends a request. A remembered
// failure is returned as the error without asking again.
Result<std::vector<core::CalendarEvent>> BridgeServer::get_calendar_events(std::uint32_t hours_ahead,
                                                                           std::uint32_t hours_back) {
  if (auto cached = calendar_->lookup(hours_ahead, hours_back)) return std::move(*cached);
  if (auto failed = calendar_->failure(hours_ahead, hours_back)) return std::unexpected(std::move(*failed));
  // The window is widened to the cache's minimum: 0 hours ahead asks for kMinHoursAhead, while a
  // count above the minimum is kept. The reply or failure is stored under this widened window, the
  // one really asked for.
  const std::uint32_t ahead = std::max(hours_ahead, CalendarCache::kMinHoursAhead);
  const std::uint32_t back = std::max(hours_back, CalendarCache::kMinHoursBack);
  // A failed request returns here and is not remembered, so the next call may ask again.
  auto data = QZ_TRY(send_request("get_calendar_events", json::Object{kv("hours_ahead", std::uint64_t{ahead}),
                                                                      kv("hours_back", std::uint64_t{back})}));
  // A reply that cannot be read would be the same the next time: asking
  // again on every news check only parses it again.
  auto reply = read_calendar_reply(data);
  if (!reply) {
    calendar_->store_failure(reply.error(), ahead, back);
    return std::unexpected(std::move(reply).error());
  }
  calendar_->store(reply->events, reply->gmt_offset, ahead, back);
  // After a request the caller gets the events read for the widened window, which can reach beyond
  // the hours it asked for. The move has to stay after store, which still needs the list.
  return std::move(reply->events);
}

}  // namespace qz::bridge
