/*
 * Lists trades from the database, matches open ones against the bridge's live positions, and
 * resets the closed history. Listing open trades also has an effect: a trade whose position is
 * known to be gone is closed in the database and left out of the reply. Stored strategy names pass
 * through public_strategy_id before they are sent. The reset books profit and commission in the
 * same transaction that deletes the closed trades.
 */
#include "kavrix_desktop/commands/trades.hpp"

#include "kavrix_desktop/commands/strategies.hpp"
#include "kavrix_desktop/commands/values.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/log.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/symbol.hpp"
#include "qz_core/time.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;
namespace log = qz::core::log;
using qz::core::TradeRecord;

constexpr std::string_view kTarget = "kavrix_desktop::commands::trades";

nlohmann::json text_or_null(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

nlohmann::json integer_or_null(const std::optional<std::int64_t>& v) {
  if (!v) return nullptr;
  return *v;
}

// Anything but the exact text "sell" counts as a buy. Multiplying a price move by this sign makes
// a favourable move positive for both directions.
double sign_of(std::string_view order_type) { return order_type == "sell" ? -1.0 : 1.0; }

struct Live {
  double profit = 0.0;
  double price = 0.0;
};

// A missing or non-numeric member reads as 0.0, so one bad figure does not drop the whole
// position.
double number_member(const json::Value& position, std::string_view key) {
  const json::Value* v = position.find(key);
  return v != nullptr && v->is_number() ? v->as_double() : 0.0;
}

// Ticket to the position's figures; of two with one ticket the later stands.
std::map<std::int64_t, Live> positions_by_ticket(const std::vector<json::Value>& positions) {
  std::map<std::int64_t, Live> out;
  for (const auto& p : positions) {
    // Entries that are not objects, or whose ticket is missing or not a 64-bit integer, are
    // skipped: without a ticket they cannot be matched to a trade.
    if (!p.is_object()) continue;
    const json::Value* ticket = p.find("ticket");
    if (ticket == nullptr) continue;
    auto t = json::read_i64(*ticket);
    if (!t) continue;
    out[*t] = Live{number_member(p, "profit"), number_member(p, "price")};
  }
  return out;
}

// The fields a trade's comment supplies when it is a JSON object.
struct CommentFields {
  std::optional<double> sl, tp;
  std::optional<std::string> source, timeframe;
  std::vector<std::string> strategies;
};

// Comments may be free text, so a missing comment, one that does not parse, or JSON other than an
// object gives empty fields and no error. A member of the wrong type is likewise treated as
// absent.
CommentFields read_comment(const std::optional<std::string>& comment) {
  CommentFields out;
  if (!comment) return out;
  auto parsed = json::parse(*comment);
  if (!parsed || !parsed->is_object()) return out;
  auto number = [&](std::string_view key) -> std::optional<double> {
    const json::Value* v = parsed->find(key);
    return v != nullptr && v->is_number() ? std::optional(v->as_double()) : std::nullopt;
  };
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = parsed->find(key);
    return v != nullptr && v->is_string() ? std::optional(v->as_string()) : std::nullopt;
  };
  out.sl = number("sl");
  out.tp = number("tp");
  out.source = text("source");
  out.timeframe = text("timeframe");
  // The engine writes the members that voted as "voting_strategies".
  const json::Value* list = parsed->find("voting_strategies");
  // The older list is consulted when "voting_strategies" is absent or not an array. An empty
  // "voting_strategies" array stands and does not fall back.
  if (list == nullptr || !list->is_array()) list = parsed->find("top_strategies");
  if (list != nullptr && list->is_array()) {
    for (const auto& e : list->as_array()) {
      if (e.is_string()) out.strategies.push_back(e.as_string());
    }
  }
  return out;
}

// The newest 1-minute close of each symbol, asked for once per call.
class NewestCloses {
public:
  explicit NewestCloses(AppState& state) : state_(state) {}

  std::optional<double> of(const std::string& symbol) {
    // The empty slot is stored before the request, so a failed one is remembered too: ten trades
    // on one symbol cause a single request whether or not it succeeds.
    auto [slot, fresh] = closes_.try_emplace(symbol);
    if (fresh) {
      auto bars = state_.bridge->get_candles(symbol, "1m", 1);
      if (bars && !bars->empty()) slot->second = bars->back().close;
    }
    return slot->second;
  }

private:
  AppState& state_;
  std::map<std::string, std::optional<double>> closes_;
};

// Builds the row of one open trade. Without a matching position the current price, profit and
// percentage are null rather than zero, so unknown is not mistaken for break-even.
nlohmann::json open_trade_row(const TradeRecord& t, const std::optional<Live>& live) {
  const auto comment = read_comment(t.comment);
  std::optional<double> pct;
  // A buy from 1.2000 now at 1.2060 gives 0.006 / 1.2 * 100 = 0.5, and a sell gives -0.5. An entry
  // price of zero or less gives 0.0 to avoid the division. The profit itself comes from the
  // position, not from this calculation.
  if (live) pct = t.entry_price > 0.0 ? sign_of(t.order_type) * (live->price - t.entry_price) / t.entry_price * 100.0 : 0.0;
  return nlohmann::json{
      {"current_price", live ? number_or_null(live->price) : nullptr},
      {"entry_price", number_or_null(t.entry_price)},
      {"entry_time", t.entry_time},
      {"id", integer_or_null(t.id)},
      {"is_unrealized", true},
      {"lot_size", number_or_null(t.lot_size)},
      {"mt5_order_id", integer_or_null(t.mt5_order_id)},
      {"order_type", t.order_type},
      {"profit_loss", live ? number_or_null(live->profit) : nullptr},
      {"profit_loss_pct", number_or_null(pct)},
      {"signal_reason", text_or_null(t.signal_reason)},
      {"source", comment.source.value_or("auto")},
      {"status", t.status},
      {"stop_loss", number_or_null(comment.sl)},
      {"strategy", public_strategy_id(t.strategy)},
      {"symbol", t.symbol},
      {"take_profit", number_or_null(comment.tp)},
      {"timeframe", text_or_null(comment.timeframe)},
      {"top_strategies", comment.strategies},
      {"trade_id", t.trade_id},
  };
}

// Closes a trade whose position has gone, at the newest 1-minute close. False
// when the trade could not be priced and must stay open.
bool auto_close(AppState& state, NewestCloses& closes, const TradeRecord& t) {
  const std::optional<double> newest = closes.of(t.symbol);
  if (!newest) return false;
  const double exit_price = *newest;
  const double diff = sign_of(t.order_type) * (exit_price - t.entry_price);
  // A sell of 0.10 lots from 1.1000 to 1.0950 has diff 0.0050; with a contract size of 100000 that
  // makes 50, and pl_pct is about 0.45.
  const double pl = t.lot_size * diff * qz::core::contract_size(t.symbol);
  const double pl_pct = t.entry_price > 0.0 ? diff / t.entry_price * 100.0 : 0.0;
  const auto exit_time = qz::core::format_db_time(qz::core::now_utc());
  // A refused update (closed meanwhile by another path) is no auto-close; the
  // next call sees the row as it stands.
  auto closed = state.db->lock()->close_trade(t.trade_id, exit_price, exit_time, pl, pl_pct);
  if (closed) {
    log::info(kTarget, "auto-closed trade (position no longer in MT5)",
              {log::field("trade_id", t.trade_id), log::field("symbol", t.symbol),
               log::field("exit_price", fmt::format("{:.5f}", exit_price)), log::field("pl", fmt::format("{:.2f}", pl)),
               log::field("pl_pct", fmt::format("{:.3f}", pl_pct))});
  }
  // True even when the update was refused, so the caller leaves the trade out of this reply in
  // both cases.
  return true;
}

}  // namespace

// Built-in names map to their strategy id; other names are taken as plugins and hashed, giving the
// same id that strategies_list shows for that plugin.
std::string public_strategy_id(std::string_view stored) {
  if (auto kind = qz::core::StrategyType::parse(stored)) return kind->strategy_id();
  return plugin_strategy_id(stored);
}

// A tenth of a positive profit, and nothing on a loss: 250 gives 25, -80 gives 0.
double commission_on(double profit) { return profit > 0.0 ? profit * 0.1 : 0.0; }

nlohmann::json trade_list_row(const TradeRecord& t) {
  return nlohmann::json{
      {"comment", text_or_null(t.comment)},
      {"created_at", text_or_null(t.created_at)},
      {"entry_price", number_or_null(t.entry_price)},
      {"entry_time", t.entry_time},
      {"exit_price", number_or_null(t.exit_price)},
      {"exit_time", text_or_null(t.exit_time)},
      {"id", integer_or_null(t.id)},
      {"lot_size", number_or_null(t.lot_size)},
      {"mt5_order_id", integer_or_null(t.mt5_order_id)},
      {"order_type", t.order_type},
      {"profit_loss", number_or_null(t.profit_loss)},
      {"profit_loss_pct", number_or_null(t.profit_loss_pct)},
      {"signal_level", text_or_null(t.signal_level)},
      {"status", t.status},
      {"strategy", public_strategy_id(t.strategy)},
      {"symbol", t.symbol},
      {"trade_id", t.trade_id},
      {"updated_at", text_or_null(t.updated_at)},
  };
}

// Returns one page, 100 rows from the start unless told otherwise. "total" counts the rows of this
// page, not the trades in the database.
InvokeResult trades_get_all(AppState& state, const TradeListArgs& args) {
  const std::int64_t limit = args.limit.value_or(100);
  const std::int64_t skip = args.skip.value_or(0);
  auto trades = state.db->lock()->list_trades(args.status, args.symbol, limit, skip);
  if (!trades) return std::unexpected("Database query failed: " + trades.error().to_string());
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& t : *trades) rows.push_back(trade_list_row(t));
  const std::size_t total = rows.size();
  return nlohmann::json{{"limit", limit}, {"skip", skip}, {"total", total}, {"trades", std::move(rows)}};
}

InvokeResult trades_get_open(AppState& state) {
  // The database lock ends with this statement, so it is not held during bridge requests, and
  // auto_close can take it again for its own update.
  auto trades = state.db->lock()->open_trades();
  if (!trades) return std::unexpected("Database query failed: " + trades.error().to_string());

  // A failed request leaves the positions unknown: nothing may be closed on it.
  auto positions = state.bridge->get_positions();
  std::map<std::int64_t, Live> live;
  bool may_close = false;
  if (positions) {
    live = positions_by_ticket(*positions);
    // An empty list alone does not prove that positions are gone, so it counts only while the
    // bridge is connected. A list with entries is accepted without that question.
    may_close = !positions->empty() || state.bridge->is_connected();
  }

  NewestCloses closes(state);
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& t : *trades) {
    std::optional<Live> match;
    if (t.mt5_order_id) {
      if (auto it = live.find(*t.mt5_order_id); it != live.end()) match = it->second;
    }
    // auto_close stands last because it writes to the database: it runs once the other conditions
    // hold. A trade without an order id is never closed here, and one that cannot be priced falls
    // through and is listed without live figures.
    if (may_close && t.mt5_order_id && !live.contains(*t.mt5_order_id) && auto_close(state, closes, t)) continue;
    // The position's "price" is where it opened; the newest close is where it stands.
    if (match) match->price = closes.of(t.symbol).value_or(match->price);
    rows.push_back(open_trade_row(t, match));
  }
  const std::size_t count = rows.size();
  return nlohmann::json{{"count", count}, {"trades", std::move(rows)}};
}

InvokeResult trades_reset_history(AppState& state) {
  double profit = 0.0, commission = 0.0;
  std::int64_t deleted = 0;
  {
    auto db = state.db->lock();
    // The reads, the booking and the delete stand or fall together, so a
    // failed delete can never leave trades that a later reset books twice.
    auto tx = qz::core::db::Transaction::begin(db->connection());
    if (!tx) return std::unexpected("Failed to reset trades: " + tx.error().to_string());
    // Sum and count must be read before the delete, which removes the rows they come from.
    auto sum = qz::core::closed_profit_sum(*db);
    if (!sum) return std::unexpected("Failed to read profit: " + sum.error().detail());
    profit = *sum;
    commission = commission_on(profit);
    auto count = qz::core::closed_trade_count(*db);
    if (!count) return std::unexpected("Failed to count trades: " + count.error().detail());
    // With no closed trades nothing is booked, so repeated resets do not add empty ledger entries.
    if (*count >= 1) {
      auto booked = db->record_history_reset(*count, profit, commission);
      if (!booked) return std::unexpected("Failed to snapshot commission: " + booked.error().to_string());
    }
    auto removed = db->delete_closed_trades();
    if (!removed) return std::unexpected("Failed to reset trades: " + removed.error().to_string());
    deleted = *removed;
    if (auto committed = tx->commit(); !committed) {
      return std::unexpected("Failed to reset trades: " + committed.error().to_string());
    }
  }
  log::info(kTarget, "trade history reset — profit snapshotted to commission ledger",
            {log::field("deleted", deleted), log::field("net_profit", fmt::format("{:.2f}", profit)),
             log::field("commission", fmt::format("{:.2f}", commission))});
  // Rounding to cents applies to the reply alone; the ledger received the unrounded values. A
  // profit of 1234.56 books 123.456 and shows about 123.46.
  return nlohmann::json{{"deleted", deleted},
                        {"snapshotted_commission", number_or_null(round_cents(commission))},
                        {"snapshotted_profit", number_or_null(round_cents(profit))}};
}

}  // namespace kavrix::desktop
