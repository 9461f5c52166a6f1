/*
 * Turns stored trades into the profit figures of two commands, one over the symbols a filter lets
 * through and one grouped by strategy. Both read a bounded number of records from the database,
 * feed each profit or loss into a Tally and take the ratios from it at the end. The overall
 * command also drops ghosts and adds the floating profit of the terminal's positions; the grouped
 * one reads closed trades only. Sums run over unrounded values, and rounding happens as the JSON
 * is built.
 */
#include "kavrix_desktop/commands/analytics.hpp"

#include "kavrix_desktop/commands/symbol_list.hpp"
#include "kavrix_desktop/commands/trades.hpp"
#include "kavrix_desktop/commands/values.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/text.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace kavrix::desktop {
namespace {

using qz::core::TradeRecord;

// The newest records both commands look at.
constexpr std::int64_t kRecords = 10'000;

// A trade without a stored result counts as 0, so it raises a total but is neither a win nor a
// loss.
double pl_of(const TradeRecord& t) { return t.profit_loss.value_or(0.0); }

// A closed trade that neither moved nor made money: left out of the figures.
bool is_ghost(const TradeRecord& t) {
  // Both tests must hold, and a missing exit price counts as no movement. A result of 0.0005 with
  // exit equal to entry is a ghost; the same result with a moved price stays and counts as a win.
  return std::abs(pl_of(t)) <= 0.001 && (!t.exit_price || std::abs(*t.exit_price - t.entry_price) <= 1e-8);
}

bool pattern_matches(std::string_view pattern, std::string_view symbol) {
  // Only a trailing star is a wildcard: XAU* matches XAUUSD, and a lone * leaves an empty prefix
  // that matches everything. A star elsewhere is compared literally.
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return symbol.starts_with(pattern);
  }
  return symbol == pattern;
}

// Losses are kept as a positive sum in gross_loss but as a negative number in largest_loss.
// Results of 30, -10 and 0 give total 3, one win, one loss, gross_loss 10, net 20 and largest_loss
// -10.
struct Tally {
  std::uint64_t total = 0, wins = 0, losses = 0;
  double gross_profit = 0.0, gross_loss = 0.0, net = 0.0, largest_win = 0.0, largest_loss = 0.0;

  void add(double pl) {
    ++total;
    net += pl;
    if (pl > 0.0) {
      gross_profit += pl;
      ++wins;
      largest_win = std::max(largest_win, pl);
    } else if (pl < 0.0) {
      gross_loss += -pl;
      ++losses;
      largest_loss = std::min(largest_loss, pl);
    }
  }

  // Needs at least one added trade, since it divides by total. Two wins in four trades give 50.
  nlohmann::json win_rate() const {
    return number_or_null(round_cents(static_cast<double>(wins) / static_cast<double>(total) * 100.0));
  }

  // Null means profit without a single loss, where the ratio has no finite value; 0 means neither.
  // Gross figures of 30 and 10 give 3.
  nlohmann::json profit_factor() const {
    if (gross_loss > 0.0) return number_or_null(round_cents(gross_profit / gross_loss));
    if (gross_profit > 0.0) return nullptr;
    return 0.0;
  }
};

nlohmann::json cents(double v) { return number_or_null(round_cents(v)); }

// The terminal's positions' current profit; without an expert advisor simply 0.
double unrealized_pl(AppState& state, const SymbolFilter& filter) {
  double unrealized = 0.0;
  if (auto positions = state.bridge->get_positions()) {
    for (const auto& p : *positions) {
      if (!p.is_object()) continue;
      const auto* symbol = p.find("symbol");
      const auto* profit = p.find("profit");
      // A position without a text symbol is matched as an empty string: it passes when there is no
      // filter but cannot satisfy an include such as XAU*.
      if (!filter.matches(symbol != nullptr && symbol->is_string() ? symbol->as_string() : std::string())) continue;
      if (profit != nullptr && profit->is_number()) unrealized += profit->as_double();
    }
  }
  return unrealized;
}

}  // namespace

// The leading ! is cut off before storing, so !XAU* becomes the exclude XAU*. Patterns must be
// upper case by now, because matches() raises only the symbol's case.
SymbolFilter SymbolFilter::parse(std::string_view text) {
  SymbolFilter f;
  for (auto& piece : parse_symbol_list(text)) {
    if (piece.starts_with('!')) {
      f.excludes.push_back(piece.substr(1));
    } else {
      f.includes.push_back(std::move(piece));
    }
  }
  return f;
}

bool SymbolFilter::matches(std::string_view symbol) const {
  if (includes.empty() && excludes.empty()) return true;
  const std::string upper = qz::core::upper_case(symbol);
  auto any = [&](const std::vector<std::string>& patterns) {
    return std::ranges::any_of(patterns, [&](const std::string& p) { return pattern_matches(p, upper); });
  };
  // Excludes win over includes. With include XAU* and exclude XAUEUR, XAUUSD passes and XAUEUR
  // does not; with excludes alone, the remaining symbols pass.
  if (any(excludes)) return false;
  return includes.empty() || any(includes);
}

InvokeResult analytics_overall(AppState& state, const std::optional<std::string>& symbol_filter) {
  // No status is asked for because open trades are counted too, so open and closed records share
  // the one limit.
  auto records = state.db->lock()->list_trades(std::nullopt, std::nullopt, kRecords, 0);
  if (!records) return std::unexpected("Database query failed: " + records.error().to_string());
  const auto filter = SymbolFilter::parse(symbol_filter.value_or(""));

  std::uint64_t open = 0;
  Tally tally;
  for (const auto& t : *records) {
    if (!filter.matches(t.symbol)) continue;
    if (t.status == "open") ++open;
    if (t.status == "closed" && !is_ghost(t)) tally.add(pl_of(t));
  }
  // Also reached when the closed trades were all ghosts; win_rate() would divide by zero here.
  if (tally.total == 0) {
    // The open count and their floating profit go with it: open trades
    // before the first close are still trades to show.
    return nlohmann::json{{"total_trades", 0},   {"winning_trades", 0},
                          {"losing_trades", 0},  {"open_trades", open},
                          {"win_rate", 0.0},     {"net_profit", 0.0},
                          {"gross_profit", 0.0}, {"gross_loss", 0.0},
                          {"realized_pl", 0.0},  {"unrealized_pl", cents(unrealized_pl(state, filter))},
                          {"avg_profit", 0.0},   {"avg_loss", 0.0},
                          {"largest_win", 0.0},  {"largest_loss", 0.0},
                          {"profit_factor", 0.0}};
  }

  const double unrealized = unrealized_pl(state, filter);

  const double realized = tally.gross_profit - tally.gross_loss;
  // avg_loss comes out positive and largest_loss negative: losses of 10 and 30 give 20 and -30.
  // The averages divide only when there is a count to divide by.
  return nlohmann::json{
      {"total_trades", tally.total},
      {"winning_trades", tally.wins},
      {"losing_trades", tally.losses},
      {"open_trades", open},
      {"win_rate", tally.win_rate()},
      {"gross_profit", cents(tally.gross_profit)},
      {"gross_loss", cents(tally.gross_loss)},
      {"realized_pl", cents(realized)},
      {"unrealized_pl", cents(unrealized)},
      {"net_profit", cents(unrealized + realized)},
      {"avg_profit", tally.wins ? cents(tally.gross_profit / static_cast<double>(tally.wins)) : nlohmann::json(0.0)},
      {"avg_loss", tally.losses ? cents(tally.gross_loss / static_cast<double>(tally.losses)) : nlohmann::json(0.0)},
      {"largest_win", cents(tally.largest_win)},
      {"largest_loss", cents(tally.largest_loss)},
      {"profit_factor", tally.profit_factor()},
  };
}

InvokeResult analytics_by_strategy(AppState& state) {
  auto records = state.db->lock()->list_trades(std::string("closed"), std::nullopt, kRecords, 0);
  if (!records) return std::unexpected("Database query failed: " + records.error().to_string());

  std::vector<std::pair<std::string, Tally>> groups;  // in order of first appearance
  std::map<std::string, std::size_t, std::less<>> index;
  for (const auto& t : *records) {
    // The map stores positions, not pointers, because groups may reallocate as it grows. The size
    // before the insertion is the new group's position.
    auto [it, fresh] = index.try_emplace(t.strategy, groups.size());
    if (fresh) groups.emplace_back(t.strategy, Tally{});
    groups[it->second].second.add(pl_of(t));
  }

  std::vector<nlohmann::json> out;
  for (const auto& [name, g] : groups) {
    // A name that does not parse still gets its row, under the general label.
    auto kind = qz::core::StrategyType::parse(name);
    out.push_back({{"strategy", public_strategy_id(name)},
                   {"label", kind ? kind->label() : std::string_view("Strategy")},
                   {"total_trades", g.total},
                   {"winning_trades", g.wins},
                   {"losing_trades", g.losses},
                   {"win_rate", g.win_rate()},
                   {"net_profit", cents(g.net)},
                   {"gross_profit", cents(g.gross_profit)},
                   {"gross_loss", cents(g.gross_loss)},
                   {"profit_factor", g.profit_factor()}});
  }
  // cents() can yield null, which is ranked as 0.
  auto net = [](const nlohmann::json& o) { return o["net_profit"].is_number() ? o["net_profit"].get<double>() : 0.0; };
  // Stable, so strategies with equal profit stay in order of first appearance.
  std::ranges::stable_sort(out, [&](const nlohmann::json& a, const nlohmann::json& b) { return net(a) > net(b); });
  const std::size_t total = out.size();
  return nlohmann::json{{"strategies", std::move(out)}, {"total_strategies", total}};
}

}  // namespace kavrix::desktop
