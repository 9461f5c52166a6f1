/*
 * Starts bots from JSON configurations, either one given by the caller or the stored ones of wave
 * strategies. A configuration is normalised, parsed, checked and sized before launch() touches
 * shared state. launch() then stops a bot of the same id, takes over its open positions, registers
 * the new one and spawns its task. The bot map, the risk tracker and a gate per bot id are shared
 * between starts and running tasks, so the order of steps in launch() matters.
 */
#include "kavrix_desktop/commands/bot_start.hpp"

#include "kavrix_desktop/bridge_adapter.hpp"
#include "kavrix_desktop/commands/account_risk.hpp"
#include "kavrix_desktop/commands/bot_sizing.hpp"
#include "kavrix_desktop/services/bundle.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/log.hpp"
#include "qz_core/symbol.hpp"
#include "qz_engine/trading/bot_loop.hpp"
#include "qz_engine/trading/entry_signal.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;
namespace log = qz::core::log;
using qz::core::BotConfig;
using qz::core::StrategyType;

constexpr std::string_view kTarget = "kavrix_desktop::commands::trading";
// The restored-position line belongs with the bot loop's own lines.
constexpr std::string_view kBotLoopTarget = "qz_engine::trading::bot_loop";

// Used when the configuration sets no max_open_positions.
constexpr std::uint32_t kDefaultPositionCap = 5;

// A raw value as a log field shows it: text as it is, anything else as JSON.
std::optional<log::Field> raw_field(std::string name, const json::Value& raw, std::string_view key) {
  // Empty for a missing key or a raw value that is no object, so the caller leaves the field out
  // of the log line.
  const json::Value* v = raw.is_object() ? raw.find(key) : nullptr;
  if (v == nullptr) return std::nullopt;
  return log::Field{std::move(name), v->is_string() ? v->as_string() : json::to_string(*v)};
}

// The risk-tracker settings of the first bot on a symbol.
qz::engine::RiskSettings seed_settings(double budget, const BotConfig& config, const json::Value& raw) {
  const std::uint32_t cap = config.max_open_positions.value_or(kDefaultPositionCap);
  // One cap serves globally, per symbol and per currency. A budget of 10000 gives a daily loss
  // limit of 300, and the trade fraction is the same 1% that size_bot works with.
  qz::engine::RiskSettings s{.budget = budget,
                             .max_trade_risk_fraction = 0.01,
                             .max_global_positions = cap,
                             .max_per_symbol = cap,
                             .max_per_currency = cap,
                             .daily_loss_limit = 0.03 * budget,
                             .loss_streak = 5,
                             .loss_streak_halt_minutes = 10,
                             .max_drawdown_pct = 15.0};
  if (!raw.is_object()) return s;
  // Only JSON numbers count: "150" as text is ignored.
  if (const json::Value* p = raw.find("profitTarget"); p && p->is_number() && p->as_double() > 0.0) {
    // Zero, negative or missing targets leave the setting at its default.
    s.profit_target = p->as_double();
  }
  if (const json::Value* l = raw.find("lossTarget"); l && l->is_number() && l->as_double() > 0.0) {
    s.loss_target = l->as_double();
  }
  return s;
}

// Strategy name to parameter overrides; empty for any other shape.
qz::engine::StrategyParamOverrides indicator_params(const json::Value& raw) {
  // All or nothing: one strategy that is no object, or one parameter that is no number, discards
  // the overrides of the others as well.
  qz::engine::StrategyParamOverrides out;
  const json::Value* params = raw.is_object() ? raw.find("strategy_indicator_params") : nullptr;
  if (params == nullptr || !params->is_object()) return {};
  for (const auto& strategy : params->as_object()) {
    if (!strategy.value.is_object()) return {};
    qz::core::ParamMap map;
    for (const auto& p : strategy.value.as_object()) {
      if (!p.value.is_number()) return {};
      map[p.key] = p.value.as_double();
    }
    out[strategy.key] = std::move(map);
  }
  return out;
}

std::string names_text(const qz::engine::StrategyParamOverrides& overrides) {
  json::Array names;
  for (const auto& [name, params] : overrides) names.emplace_back(name);
  return json::to_string(json::Value(std::move(names)));
}

std::string_view action_name(qz::core::SignalAction action) {
  return action == qz::core::SignalAction::Sell ? "Sell" : "Buy";
}

// The configuration's stop or target as a price for this entry.
double level_from_config(std::optional<double> value, std::optional<qz::core::AmountKind> kind, double entry,
                         double direction) {
  // A result of 0 means no level. For an entry of 2000 and direction -1, an amount of 10 gives
  // 1990, while a percentage value is a fraction: 0.01 gives 1980.
  if (!value || *value <= 0.0) return 0.0;
  if (kind == qz::core::AmountKind::Percentage) return entry * (1.0 + direction * *value);
  return entry + direction * *value;
}

double comment_number(const std::optional<json::Value>& comment, std::string_view key) {
  // Missing or non-numeric entries read as 0, which match_bot_position takes as a sign to use the
  // configuration instead.
  if (!comment || !comment->is_object()) return 0.0;
  const json::Value* v = comment->find(key);
  return v && v->is_number() ? v->as_double() : 0.0;
}

// What bot_start hands to launch(). The raw JSON travels beside the parsed configuration because
// the profit and loss targets and the indicator overrides are read from it, and because it is what
// gets stored.
struct Launch {
  BotConfig config;
  std::string bot_id;
  json::Value raw;
  double budget = 0.0;
};

// Replaces or adds one bot. The old bot's flag is cleared first, then the terminal is asked, then
// the gate is taken, and only then are trades read, positions restored and the new entry made.
// Changing this order could lose a trade the old task is just finishing or count a position twice.
nlohmann::json launch(const std::shared_ptr<AppState>& state, Launch l) {
  // A copy, because l.config is moved into the runtime below while the symbol is needed to the
  // end.
  const std::string symbol = l.config.symbol;
  auto& risk = *state->risk;
  const qz::engine::RiskSettings seed = seed_settings(l.budget, l.config, l.raw);

  qz::engine::BotRuntime rt;
  // Reads l.config, as seed_settings did, so both must come before the move on the next line.
  // Later code uses rt.config.
  rt.positions = qz::engine::PositionManager(l.config);
  rt.config = std::move(l.config);
  rt.registry = state->registry;
  rt.risk = state->risk;
  rt.cycle_gate = state->bot_tasks->cycle_gate(l.bot_id);

  if (auto overrides = indicator_params(l.raw); !overrides.empty()) {
    log::info(kTarget, "bot_start: applying strategy indicator params",
              {log::field("strategies", names_text(overrides))});
    rt.param_overrides = std::move(overrides);
  }

  {
    auto db = state->db->lock();
    const auto now = qz::core::now_utc();
    const auto day = std::chrono::floor<std::chrono::days>(now);
    // Hour and weekday are in UTC, with Sunday as 0: Wednesday 14:35 looks up hour 14 and weekday
    // 3.
    const auto hour = std::chrono::duration_cast<std::chrono::hours>(now - day).count();
    const auto weekday = std::chrono::weekday(std::chrono::sys_days(day)).c_encoding();
    // A failed lookup does not stop the start; the runtime keeps its default weights.
    if (auto weights = db->strategy_weights_for(symbol, static_cast<std::int32_t>(hour),
                                                static_cast<std::int32_t>(weekday))) {
      if (!weights->empty()) {
        log::info(kTarget, "loaded strategy weights from continuous learning",
                  {log::field("symbol", symbol), log::field("weights_count", weights->size())});
      }
      rt.weights = qz::engine::StrategyWeights(weights->begin(), weights->end());
    }
  }

  // The bot this start replaces stops now, so that the cycle it is in is
  // its last; its entry goes in the one hold below.
  {
    auto bots = state->bots->lock();
    if (auto old = bots->find(l.bot_id); old != bots->end()) old->second.running->store(false);
  }
  // What the terminal holds, so that the tracker counts no position closed
  // behind the bots' backs and misses none; asked before the database so
  // that a close in between is not counted again.
  const std::uint64_t mark = risk.mark();
  // No lock on the bots or the database is held while the terminal answers. The mark was taken
  // before the request and goes to reconcile with the answer, so the two must stay in this order.
  auto terminal = state->bridge->get_positions();
  // A task of this id still in a cycle finishes it first: its trades are
  // then settled before they are read back here, and it finds its flag
  // clear before it could start another.
  std::unique_lock gate(*rt.cycle_gate);
  std::vector<qz::engine::OpenPosition> restored;
  {
    auto open = state->db->lock()->open_trades();
    const auto now = qz::core::now_utc();
    // A failed query is treated as no open trades, and the start goes on.
    for (const auto& trade : open ? *open : std::vector<qz::core::TradeRecord>{}) {
      // rt.config is the sized configuration, so a trade without stored levels gets its stop and
      // target from the new sizing.
      if (auto p = match_bot_position(trade, l.bot_id, symbol, rt.config, now)) restored.push_back(std::move(*p));
    }
  }
  if (!restored.empty()) {
    log::info(kTarget, "restoring open positions from previous session",
              {log::field("symbol", symbol), log::field("count", restored.size())});
  }
  for (auto& p : restored) {
    // Counted once: a position the tracker holds already (a restart over
    // it) keeps what it was held with, and its close releases that.
    p.risk_added = stop_risk(p.symbol, p.lot, p.entry_price, p.stop_loss);
    risk.hold(qz::engine::HeldPosition{.trade_id = p.trade_id, .ticket = p.ticket, .symbol = p.symbol,
                                       .risk = p.risk_added});
    log::info(kBotLoopTarget, "restored position from previous session",
              {log::field("symbol", symbol), log::field("trade_id", p.trade_id),
               log::field("action", action_name(p.action)), log::field("entry_price", p.entry_price)});
    // Moved last, since the tracker entry and the log line above still read from it.
    rt.positions.positions.push_back(std::move(p));
  }
  // Without an answer the tracker stays as it is; the next start asks again.
  if (terminal) risk.reconcile(terminal_positions(*terminal), mark);

  // The normalised input, not the sized configuration. This is what is stored, so a later
  // bots_start_all_wave sizes the bot again from the values that were entered.
  const nlohmann::json config_of_record = json::to_nlohmann(l.raw);
  // The map entry and the task share this flag. It is set before the entry exists, because a store
  // after that point could undo a bot_stop that came in between.
  rt.running->store(true);
  {
    // One decision per start: whether another bot trades the symbol, the
    // replaced bot and this one's entry, under one hold, so that of two
    // starts on one symbol exactly one seeds the tracker.
    auto bots = state->bots->lock();
    // Evaluated before the old entry is taken out, so a replaced bot on this symbol counts too and
    // the tracker keeps its settings.
    const bool additional =
        std::ranges::any_of(*bots, [&](const auto& entry) { return entry.second.symbol == symbol; });
    if (auto node = bots->extract(l.bot_id)) {
      // The entry may not be the one whose flag was cleared above: another start of the same id
      // can have registered its own bot since, and that one must stop as well.
      node.mapped().running->store(false);
      log::info(kTarget, "stopped existing bot before restart", {log::field("bot_id", l.bot_id)});
    }
    if (additional) {
      log::info(kTarget, "additional bot for symbol — inheriting existing global risk-tracker settings",
                {log::field("bot_id", l.bot_id), log::field("symbol", symbol)});
    } else {
      // Only without a bot already on the symbol; otherwise this bot's budget and targets do not
      // reach the tracker.
      risk.configure(seed);
    }
    // emplace does not overwrite, so it relies on the extract above having removed an entry with
    // this id.
    bots->emplace(l.bot_id, RunningBot{symbol, config_of_record, rt.running});
  }
  // Must follow configure(): it takes the tracker's budget, which for an additional bot may come
  // from an earlier start and differ from l.budget.
  rt.gold = qz::engine::GoldRisk::create(risk.budget());
  // Held until the new entry is in place, and released before the spawn so that the new task does
  // not find its own gate closed.
  gate.unlock();

  auto adapter = std::make_shared<BridgeAdapter>(state->bridge, state->db);
  rt.marker_sink = adapter;
  // One adapter fills several roles; the empty slot is the news source, set just below in either
  // branch, so it does not reach the task as null.
  qz::engine::BotHandles handles{adapter, adapter, adapter, nullptr, adapter};
  if (rt.config.news_filter_enabled) {
    handles.news = adapter;
  } else {
    handles.news = std::make_shared<qz::engine::NullNewsSource>();
  }
  // rt is moved away here. The rest of the function needs only symbol, l.bot_id and
  // config_of_record.
  state->bot_tasks->spawn(std::move(rt), std::move(handles), l.bot_id, symbol);

  // Written once the bot is already running; the outcome is passed to log_bot_state_write and does
  // not change the answer to the caller.
  log_bot_state_write(state->db->lock()->save_bot_state(symbol, l.bot_id, 1, json::to_string(config_of_record),
                                                       qz::core::format_db_time(qz::core::now_utc()), std::nullopt,
                                                       std::nullopt, std::nullopt),
                      l.bot_id);

  const std::string label = symbol + " (" + l.bot_id + ")";
  state->append_activity(l.bot_id, "bot", "Trading bot started for " + label, config_of_record);
  return nlohmann::json{
      {"bot_id", l.bot_id}, {"message", "Bot started for " + label}, {"status", "running"}, {"symbol", symbol}};
}

}  // namespace

// Empty for anything but text and for an unknown id; the two uses below treat that differently.
std::optional<json::Value> strategy_name_from_id(const json::Value& element) {
  if (!element.is_string()) return std::nullopt;
  auto kind = StrategyType::from_strategy_id(element.as_string());
  if (!kind) return std::nullopt;
  return json::Value(kind->as_str());
}

// Replaces strategy ids by names so that BotConfig::from_json receives names. An unrecognised
// single strategy stays as it is for the parser to judge, whereas unrecognised list entries are
// dropped: three ids with one unknown come out as two names. Input that is no object passes
// through unchanged.
json::Value normalize_bot_config(json::Value raw) {
  if (!raw.is_object()) return raw;
  for (auto& m : raw.as_object()) {
    if (m.key == "strategy") {
      if (auto name = strategy_name_from_id(m.value)) m.value = std::move(*name);
    } else if (m.key == "top_strategies" && m.value.is_array()) {
      json::Array names;
      for (const auto& e : m.value.as_array()) {
        if (auto name = strategy_name_from_id(e)) names.push_back(std::move(*name));
      }
      m.value = json::Value(std::move(names));
    }
  }
  return raw;
}

// Turns a stored trade back into a position of this bot, or returns nothing if the trade belongs
// to another bot or its order type is neither buy nor sell. Stop and target come from the trade's
// own comment where it holds positive numbers, otherwise from the configuration. The current time
// is passed in and serves only as a fallback.
std::optional<qz::engine::OpenPosition> match_bot_position(const qz::core::TradeRecord& trade,
                                                           std::string_view bot_id, std::string_view symbol,
                                                           const BotConfig& config, qz::core::Timestamp now) {
  // Trades stored before bot ids existed belong by symbol and strategy.
  const bool ours = trade.bot_id ? *trade.bot_id == bot_id
                                 : trade.symbol == symbol && trade.symbol + ":" + trade.strategy == bot_id;
  // A stored bot id decides alone. Without one, a EURUSD trade of elliott_wave belongs to the bot
  // whose id is EURUSD:elliott_wave.
  if (!ours) return std::nullopt;
  qz::core::SignalAction action = qz::core::SignalAction::Buy;
  if (trade.order_type == "buy") {
    action = qz::core::SignalAction::Buy;
  } else if (trade.order_type == "sell") {
    action = qz::core::SignalAction::Sell;
  } else {
    return std::nullopt;
  }
  const double direction = action == qz::core::SignalAction::Buy ? 1.0 : -1.0;

  std::optional<json::Value> comment;
  if (trade.comment) {
    // A comment that is not JSON is ignored, and the levels then come from the configuration.
    if (auto parsed = json::parse(*trade.comment)) comment = std::move(*parsed);
  }
  double stop = comment_number(comment, "sl");
  // The sign is reversed because a stop lies against the trade: a buy at 1.1000 with distances
  // 0.0024 and 0.0036 gets a stop of 1.0976 and a target of 1.1036.
  if (stop <= 0.0) stop = level_from_config(config.stop_loss, config.stop_loss_type, trade.entry_price, -direction);
  double target = comment_number(comment, "tp");
  if (target <= 0.0) {
    target = level_from_config(config.take_profit, config.take_profit_type, trade.entry_price, direction);
  }

  qz::engine::OpenPosition p;
  p.ticket = trade.mt5_order_id;
  p.trade_id = trade.trade_id;
  p.symbol = trade.symbol;
  p.strategy = trade.strategy;
  p.entry_price = trade.entry_price;
  p.lot = trade.lot_size;
  p.stop_loss = stop;
  p.take_profit = target;
  // Starts again from the entry price; a better price reached before the restart is not carried
  // over.
  p.best_price = trade.entry_price;
  auto opened = qz::core::parse_rfc3339(trade.entry_time);
  // With an unreadable entry time the position's age counts from this start.
  p.opened_at = opened ? *opened : now;
  p.opened_cycle = 0;
  p.action = action;
  return p;
}

// Checks run from the bundle through parsing to the bounds, and the first failure is returned as
// text. None of them touches the running bots, so a rejected configuration leaves an existing bot
// of the same id at work.
InvokeResult bot_start(const std::shared_ptr<AppState>& state, json::Value config) {
  // Only the success of loading matters here; the bundle itself is not used further in this
  // function.
  if (auto bundle = load_bundle(bundle_path(state->data_dir), state->bundle_key, qz::core::now_utc()); !bundle) {
    return std::unexpected("Strategy bundle not yet available: " + bundle.error() +
                           ". Wait for the next bundle fetch cycle (5 min) or check your network connection.");
  }

  // Must come before from_json, and the normalised form is also what launch() stores.
  json::Value raw = normalize_bot_config(std::move(config));
  if (raw.is_object()) {
    std::vector<log::Field> fields;
    if (auto f = raw_field("raw_lot_size", raw, "lot_size")) fields.push_back(std::move(*f));
    if (auto f = raw_field("raw_symbol", raw, "symbol")) fields.push_back(std::move(*f));
    log::info(kTarget, "bot_start raw config", std::move(fields));
  }

  auto parsed = BotConfig::from_json(raw);
  if (!parsed) return std::unexpected("Invalid bot config: " + parsed.error().to_string());
  BotConfig bot = std::move(*parsed);
  // A budget of zero or less would halt every bot at once while this one
  // shows as running.
  if (bot.max_loss_limit && !(*bot.max_loss_limit > 0.0)) {
    // The negated comparison also catches NaN, which a plain test for zero or less would let
    // through.
    return std::unexpected(std::string("Invalid bot config: max_loss_limit must be greater than 0"));
  }
  // Tests the requested values; size_bot replaces lot, stop and target afterwards.
  if (auto wrong = bot.bounds_error()) return std::unexpected("Invalid bot config: " + *wrong);

  if (qz::engine::is_wave_strategy(bot.strategy) && bot.timeframe != qz::core::Timeframe::M1) {
    log::warn(kTarget, "wave-theory strategy received on non-M1 timeframe, forcing M1",
              {log::field("symbol", bot.symbol), log::field("strategy", bot.strategy.as_str()),
               log::field("received_tf", bot.timeframe.name())});
    // Set before size_bot, which asks for candles of this timeframe. The raw JSON keeps the
    // received one, so a stored bot passes through this correction again at its next start.
    bot.timeframe = qz::core::Timeframe::M1;
  }

  size_bot(bot, *state->bridge);

  Launch l;
  // The id and the budget are read before bot is moved from.
  l.bot_id = bot.effective_bot_id();
  l.budget = bot_budget(bot);
  l.config = std::move(bot);
  l.raw = std::move(raw);
  return launch(state, std::move(l));
}

// Starts each stored bot whose strategy is a wave one, whether or not its row is marked running. A
// database error ends the command before the first start, while a problem with a single row only
// puts that row, with its reason, on the skipped list.
InvokeResult bots_start_all_wave(const std::shared_ptr<AppState>& state) {
  std::vector<qz::core::BotStateRow> rows;
  {
    // The rows are copied out and the lock is released before any start, because launch() takes
    // the same lock itself.
    auto db = state->db->lock();
    auto stmt = db->connection().prepare(
        "SELECT id, symbol, bot_id, running, config_json, started_at, last_check_at, last_signal, last_error, "
        "created_at, updated_at FROM bot_states ORDER BY bot_id");
    if (!stmt) return std::unexpected("DB prepare failed: " + stmt.error().to_string());
    // first only selects the error text: a failure on the first step is reported as a failed
    // query, a later one as a failed row.
    for (bool first = true;; first = false) {
      auto more = stmt->step();
      if (!more) return std::unexpected((first ? "DB query failed: " : "DB row map failed: ") + more.error().to_string());
      if (!*more) break;
      auto row = qz::core::read_bot_state_row(stmt->row());
      if (!row) return std::unexpected("DB row map failed: " + row.error().to_string());
      rows.push_back(std::move(*row));
    }
  }

  nlohmann::json started = nlohmann::json::array();
  nlohmann::json skipped = nlohmann::json::array();
  for (const auto& row : rows) {
    auto parsed = json::parse(row.config_json);
    if (!parsed) {
      skipped.push_back(nlohmann::json::array({row.bot_id, "config parse: " + parsed.error().to_string()}));
      continue;
    }
    const json::Value* strategy = parsed->is_object() ? parsed->find("strategy") : nullptr;
    // A missing or non-text strategy becomes an empty name and is skipped below with '' in its
    // reason.
    const std::string name = strategy && strategy->is_string() ? strategy->as_string() : std::string();
    // Compared with the stored text exactly, before any normalisation.
    if (name != "elliott_wave" && name != "canonical_ewrsi" && name != "canonical_rsi_wave") {
      skipped.push_back(nlohmann::json::array({row.bot_id, "non-wave strategy '" + name + "'"}));
      continue;
    }
    // Takes the full path of a single start, so a bot that is already running is replaced. parsed
    // is moved from here; the lists below use the row's id.
    if (auto result = bot_start(state, std::move(*parsed))) {
      started.push_back(row.bot_id);
    } else {
      skipped.push_back(nlohmann::json::array({row.bot_id, "bot_start failed: " + result.error()}));
    }
  }

  // Both counts are taken before the arrays are moved into the answer.
  const std::size_t started_count = started.size();
  const std::size_t skipped_count = skipped.size();
  log::info(kTarget, "bots_start_all_wave: complete",
            {log::field("started", started_count), log::field("skipped", skipped_count)});
  return nlohmann::json{{"message", "Started " + std::to_string(started_count) + " wave bots (" +
                                        std::to_string(skipped_count) + " skipped)"},
                        {"skipped", std::move(skipped)},
                        {"skipped_count", skipped_count},
                        {"started", std::move(started)},
                        {"started_count", started_count}};
}

}  // namespace kavrix::desktop
