#pragma once

namespace qz::core::db {

// Every table and index, each "IF NOT EXISTS", run as one batch at every open.
// The index on trades(bot_id) is left to the migration that first makes sure
// the column exists.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS trades (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id TEXT NOT NULL UNIQUE,
    symbol TEXT NOT NULL,
    bot_id TEXT,
    order_type TEXT NOT NULL CHECK(order_type IN ('buy', 'sell')),
    entry_price REAL NOT NULL,
    exit_price REAL,
    lot_size REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'open' CHECK(status IN ('open', 'closed', 'cancelled')),
    profit_loss REAL,
    profit_loss_pct REAL,
    entry_time TEXT NOT NULL,
    exit_time TEXT,
    strategy TEXT NOT NULL,
    signal_level TEXT,
    signal_reason TEXT,
    comment TEXT,
    mt5_order_id INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_trades_symbol ON trades(symbol);
CREATE INDEX IF NOT EXISTS idx_trades_status ON trades(status);
CREATE INDEX IF NOT EXISTS idx_trades_entry_time ON trades(entry_time);

CREATE TABLE IF NOT EXISTS bot_states (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL,
    bot_id TEXT NOT NULL UNIQUE,
    running INTEGER NOT NULL DEFAULT 0,
    config_json TEXT NOT NULL,
    started_at TEXT,
    last_check_at TEXT,
    last_signal TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_bot_states_symbol ON bot_states(symbol);

CREATE TABLE IF NOT EXISTS backtests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    backtest_id TEXT NOT NULL UNIQUE,
    symbol TEXT NOT NULL,
    strategy TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    config_json TEXT NOT NULL,
    metrics_json TEXT NOT NULL,
    trades_json TEXT NOT NULL,
    equity_curve_json TEXT NOT NULL,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    execution_time_seconds REAL NOT NULL,
    total_bars INTEGER NOT NULL,
    bars_analyzed INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS learning_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL,
    learned_at TEXT NOT NULL,
    config_json TEXT NOT NULL,
    rankings_json TEXT NOT NULL,
    best_single_json TEXT NOT NULL,
    best_by_cat_json TEXT NOT NULL,
    best_combo_json TEXT NOT NULL,
    total_backtests INTEGER NOT NULL,
    exec_time_secs REAL NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS prediction_reports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    generated_at TEXT NOT NULL,
    report_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS commission_ledger (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    reason TEXT NOT NULL,
    net_profit REAL NOT NULL,
    commission REAL NOT NULL,
    trades_cleared INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS strategy_performance (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL,
    strategy TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    hour_utc INTEGER NOT NULL,
    day_of_week INTEGER NOT NULL,
    trades_count INTEGER NOT NULL DEFAULT 0,
    wins INTEGER NOT NULL DEFAULT 0,
    losses INTEGER NOT NULL DEFAULT 0,
    total_profit REAL NOT NULL DEFAULT 0.0,
    avg_profit REAL NOT NULL DEFAULT 0.0,
    profit_factor REAL NOT NULL DEFAULT 0.0,
    sl_hits INTEGER NOT NULL DEFAULT 0,
    tp_hits INTEGER NOT NULL DEFAULT 0,
    trailing_hits INTEGER NOT NULL DEFAULT 0,
    timeout_hits INTEGER NOT NULL DEFAULT 0,
    last_updated TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(symbol, strategy, timeframe, hour_utc, day_of_week)
);
CREATE INDEX IF NOT EXISTS idx_strategy_perf_lookup
    ON strategy_performance(symbol, strategy, hour_utc, day_of_week);

CREATE TABLE IF NOT EXISTS strategy_effectiveness (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL,
    strategy TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    live_win_rate REAL NOT NULL DEFAULT 0.0,
    live_trades INTEGER NOT NULL DEFAULT 0,
    backtest_win_rate REAL NOT NULL DEFAULT 0.0,
    drift_pct REAL NOT NULL DEFAULT 0.0,
    active INTEGER NOT NULL DEFAULT 1,
    disabled_reason TEXT,
    last_updated TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(symbol, strategy, timeframe)
);

CREATE TABLE IF NOT EXISTS candles (
    symbol TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    time_unix INTEGER NOT NULL,
    open REAL NOT NULL,
    high REAL NOT NULL,
    low REAL NOT NULL,
    close REAL NOT NULL,
    tick_volume REAL,
    volume REAL,
    PRIMARY KEY (symbol, timeframe, time_unix)
);
CREATE INDEX IF NOT EXISTS idx_candles_symbol_tf_time ON candles(symbol, timeframe, time_unix);

CREATE TABLE IF NOT EXISTS gold_ewrsi_sweep_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL,
    symbol TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    setup_mask INTEGER NOT NULL,
    variant_label TEXT NOT NULL,
    start_date TEXT NOT NULL,
    end_date TEXT NOT NULL,
    spread_pts REAL NOT NULL,
    tp_level INTEGER NOT NULL,
    trades INTEGER NOT NULL,
    wins INTEGER NOT NULL,
    losses INTEGER NOT NULL,
    win_rate REAL NOT NULL,
    net_pts REAL NOT NULL,
    profit_factor REAL NOT NULL,
    avg_pts_per_trade REAL NOT NULL,
    trades_per_day REAL NOT NULL,
    winning_days INTEGER NOT NULL DEFAULT 0,
    losing_days INTEGER NOT NULL DEFAULT 0,
    zero_days INTEGER NOT NULL DEFAULT 0,
    total_days INTEGER NOT NULL DEFAULT 0,
    config_json TEXT NOT NULL,
    metrics_json TEXT NOT NULL,
    execution_secs REAL NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(run_id, timeframe, setup_mask)
);
CREATE INDEX IF NOT EXISTS idx_gold_ewrsi_run ON gold_ewrsi_sweep_results(run_id, timeframe, profit_factor);
CREATE INDEX IF NOT EXISTS idx_gold_ewrsi_pf ON gold_ewrsi_sweep_results(symbol, timeframe, profit_factor DESC);

CREATE TABLE IF NOT EXISTS gold_ewrsi_daily_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL,
    symbol TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    day TEXT NOT NULL,
    setup_mask INTEGER NOT NULL,
    variant_label TEXT NOT NULL,
    spread_pts REAL NOT NULL,
    tp_level INTEGER NOT NULL,
    trades INTEGER NOT NULL,
    wins INTEGER NOT NULL,
    losses INTEGER NOT NULL,
    net_pts REAL NOT NULL,
    buy_trades INTEGER NOT NULL DEFAULT 0,
    buy_wins INTEGER NOT NULL DEFAULT 0,
    buy_net_pts REAL NOT NULL DEFAULT 0.0,
    sell_trades INTEGER NOT NULL DEFAULT 0,
    sell_wins INTEGER NOT NULL DEFAULT 0,
    sell_net_pts REAL NOT NULL DEFAULT 0.0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(run_id, symbol, timeframe, day, setup_mask)
);
CREATE INDEX IF NOT EXISTS idx_gold_ewrsi_daily_lookup
    ON gold_ewrsi_daily_results(run_id, timeframe, setup_mask, day);
CREATE INDEX IF NOT EXISTS idx_gold_ewrsi_daily_day ON gold_ewrsi_daily_results(symbol, timeframe, day);

CREATE TABLE IF NOT EXISTS forex_strategy_sweep_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL,
    symbol TEXT NOT NULL,
    timeframe TEXT NOT NULL,
    strategy TEXT NOT NULL,
    start_date TEXT NOT NULL,
    end_date TEXT NOT NULL,
    spread_pips REAL NOT NULL,
    trades INTEGER NOT NULL,
    wins INTEGER NOT NULL,
    losses INTEGER NOT NULL,
    win_rate REAL NOT NULL,
    net_profit REAL NOT NULL,
    profit_factor REAL NOT NULL,
    sharpe_ratio REAL,
    max_drawdown_pct REAL NOT NULL,
    avg_win REAL NOT NULL,
    avg_loss REAL NOT NULL,
    trades_per_day REAL NOT NULL,
    avg_trade_duration_hours REAL NOT NULL,
    total_return REAL NOT NULL,
    final_balance REAL NOT NULL,
    execution_secs REAL NOT NULL,
    metrics_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(run_id, symbol, timeframe, strategy)
);
CREATE INDEX IF NOT EXISTS idx_forex_sweep_pf ON forex_strategy_sweep_results(symbol, timeframe, profit_factor DESC);
CREATE INDEX IF NOT EXISTS idx_forex_sweep_run ON forex_strategy_sweep_results(run_id, profit_factor DESC);
)sql";

// The bot_states table as it stands today, under the name the rebuild of a
// legacy table fills before swapping it in.
inline constexpr const char* kBotStatesRebuild = R"sql(
BEGIN TRANSACTION;
CREATE TABLE bot_states_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol TEXT NOT NULL,
    bot_id TEXT NOT NULL UNIQUE,
    running INTEGER NOT NULL DEFAULT 0,
    config_json TEXT NOT NULL,
    started_at TEXT,
    last_check_at TEXT,
    last_signal TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO bot_states_new (id, symbol, bot_id, running, config_json, started_at, last_check_at,
                            last_signal, last_error, created_at, updated_at)
    SELECT id, symbol, bot_id, running, config_json, started_at, last_check_at,
           last_signal, last_error, created_at, updated_at
    FROM bot_states;
DROP TABLE bot_states;
ALTER TABLE bot_states_new RENAME TO bot_states;
CREATE INDEX IF NOT EXISTS idx_bot_states_symbol ON bot_states(symbol);
COMMIT;
)sql";

}  // namespace qz::core::db
