// Trade modes: which bots a profile runs, the RSI-wave parameters of each
// cell, the configuration sent with bot_start, and the start of a bundle.

import { BotService } from "@/api/services";
import { readItem, removeItem, writeItem } from "@/lib/storage";

export type TradeModeProfile = "conservative" | "standard";
export type TradeModeCell = { pair: string; tf: string; strategy: string };
export type SetupFilterName = "all" | "w3fade" | "w5rev" | "wcrev";
export type RsiWaveCellParams = {
  rsi_threshold: number;
  rr: number;
  min_confidence: number;
  setup_filter: number;
  sl_atr_k: number;
  fixed_sl_pips: number;
  setup_filter_name: SetupFilterName;
};
export type BundleStartResult = {
  profile: TradeModeProfile;
  ok: number;
  failed: number;
  errors: { cell: string; error: string }[];
};

export const UNIVERSE_SYMBOLS = [
  "XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "USDCHF", "NZDUSD", "USDCAD", "EURJPY", "GBPJPY", "AUDUSD",
] as const;
export const UNIVERSE_TIMEFRAMES = ["1m", "5m", "15m", "30m"] as const;
const EXCLUDED = new Set(["USDJPY:1m", "AUDUSD:1m", "GBPJPY:5m"]);

const RSI_WAVE = "canonical_rsi_wave";

type Row = [number, number, number, number, number, number, SetupFilterName];
const row = ([rsi_threshold, rr, min_confidence, setup_filter, sl_atr_k, fixed_sl_pips, setup_filter_name]: Row):
  RsiWaveCellParams => ({ rsi_threshold, rr, min_confidence, setup_filter, sl_atr_k, fixed_sl_pips, setup_filter_name });
const table = (rows: Record<string, Row>) =>
  Object.fromEntries(Object.entries(rows).map(([k, r]) => [k, row(r)])) as Record<string, RsiWaveCellParams>;

const DEFAULT_ROW = row([5, 2, 0.5, 0, 1, 0, "all"]);

// rsi_threshold, rr, min_confidence, setup_filter, sl_atr_k, fixed_sl_pips, setup_filter_name
const CELL_ROWS = table({
  "XAUUSD:5m": [3, 3, 0.5, 0, 0, 30, "w5rev"],
  "XAUUSD:15m": [7, 3, 0.65, 0, 1, 0, "all"],
  "XAUUSD:30m": [3, 3, 0.5, 0, 0, 80, "wcrev"],
  "EURUSD:1m": [5, 2, 0.5, 0, 1, 0, "w5rev"],
  "EURUSD:5m": [10, 1.5, 0.65, 0, 0, 30, "all"],
  "EURUSD:15m": [10, 1.5, 0.65, 0, 0, 30, "all"],
  "EURUSD:30m": [3, 3, 0.6, 0, 1, 0, "all"],
  "GBPUSD:1m": [7, 2, 0.5, 0, 1, 0, "w5rev"],
  "GBPUSD:5m": [10, 1.5, 0.5, 1, 0, 30, "w3fade"],
  "GBPUSD:15m": [10, 1.5, 0.5, 0, 1, 0, "all"],
  "GBPUSD:30m": [10, 2, 0.5, 0, 1, 0, "all"],
  "USDJPY:5m": [10, 1.5, 0.6, 0, 0, 80, "all"],
  "USDJPY:15m": [10, 1.5, 0.6, 0, 0, 30, "all"],
  "USDJPY:30m": [3, 1.5, 0.65, 0, 0, 30, "all"],
  "USDCHF:1m": [5, 1.5, 0.5, 0, 0, 30, "w5rev"],
  "USDCHF:5m": [5, 2, 0.65, 0, 1, 0, "all"],
  "USDCHF:15m": [7, 2, 0.5, 0, 1, 0, "all"],
  "USDCHF:30m": [5, 2, 0.65, 0, 1, 0, "all"],
  "NZDUSD:1m": [7, 3, 0.5, 0, 1, 0, "w5rev"],
  "NZDUSD:5m": [7, 1.5, 0.5, 1, 0, 30, "w3fade"],
  "NZDUSD:15m": [7, 3, 0.5, 1, 1, 0, "w3fade"],
  "NZDUSD:30m": [10, 1.5, 0.5, 0, 0, 30, "all"],
  "USDCAD:1m": [7, 3, 0.5, 1, 1, 0, "w3fade"],
  "USDCAD:5m": [3, 2, 0.5, 0, 1, 0, "w5rev"],
  "USDCAD:15m": [10, 1.5, 0.6, 0, 1, 0, "all"],
  "USDCAD:30m": [10, 1.5, 0.5, 0, 0, 30, "all"],
  "EURJPY:1m": [10, 2, 0.5, 0, 1, 0, "wcrev"],
  "EURJPY:5m": [3, 2, 0.5, 1, 1, 0, "w3fade"],
  "EURJPY:15m": [3, 1.5, 0.5, 0, 1, 0, "wcrev"],
  "EURJPY:30m": [3, 1.5, 0.5, 0, 1, 0, "w5rev"],
  "GBPJPY:1m": [7, 1.5, 0.5, 0, 0, 30, "w5rev"],
  "GBPJPY:15m": [3, 1.5, 0.5, 1, 1, 0, "w3fade"],
  "GBPJPY:30m": [5, 1.5, 0.5, 1, 1, 0, "w3fade"],
  "AUDUSD:5m": [5, 1.5, 0.65, 0, 1, 0, "all"],
  "AUDUSD:15m": [7, 1.5, 0.5, 0, 1, 0, "wcrev"],
  "AUDUSD:30m": [7, 2, 0.5, 0, 1, 0, "all"],
});

// The rows the conservative profile trades.
const SURVIVOR_ROWS = table({
  "XAUUSD:5m": [7, 3, 0.5, 0, 0, 80, "all"],
  "XAUUSD:15m": [7, 1.5, 0.5, 0, 0, 50, "all"],
  "XAUUSD:30m": [5, 1.5, 0.5, 0, 0, 50, "all"],
  "GBPUSD:5m": [7, 1.5, 0.5, 1, 1, 0, "w3fade"],
});

const SETUP_KIND: Record<string, number> = { w3fade: 1, w5rev: 3, wcrev: 5 };

export function cellKey(cell: TradeModeCell): string {
  return `${cell.pair}:${cell.strategy}:${cell.tf.toLowerCase()}`;
}

export function isUniverseCell(pair: string, timeframe: string): boolean {
  const p = pair.toUpperCase();
  const tf = timeframe.toLowerCase();
  return (
    (UNIVERSE_SYMBOLS as readonly string[]).includes(p) &&
    (UNIVERSE_TIMEFRAMES as readonly string[]).includes(tf) &&
    !EXCLUDED.has(`${p}:${tf}`)
  );
}

export function profileCells(profile: TradeModeProfile, scalpingMode: boolean): TradeModeCell[] {
  if (profile === "conservative") {
    return [
      { pair: "XAUUSD", tf: "5m", strategy: RSI_WAVE },
      { pair: "XAUUSD", tf: "15m", strategy: RSI_WAVE },
      { pair: "XAUUSD", tf: "30m", strategy: RSI_WAVE },
      { pair: "GBPUSD", tf: "5m", strategy: RSI_WAVE },
    ];
  }
  const cells: TradeModeCell[] = [];
  for (const pair of UNIVERSE_SYMBOLS) {
    for (const tf of UNIVERSE_TIMEFRAMES) {
      if (isUniverseCell(pair, tf)) cells.push({ pair, tf, strategy: RSI_WAVE });
    }
  }
  cells.push({ pair: "XAUUSD", tf: "1m", strategy: "canonical_ewrsi" });
  if (scalpingMode) cells.push({ pair: "XAUUSD", tf: "1m", strategy: "scalping" });
  return cells;
}

export function cellParamsFor(pair: string, timeframe: string, survivors: boolean): RsiWaveCellParams {
  const key = `${pair.toUpperCase()}:${timeframe.toLowerCase()}`;
  return (survivors ? SURVIVOR_ROWS[key] : undefined) ?? CELL_ROWS[key] ?? DEFAULT_ROW;
}

const STRATEGY_WINDOW: Record<string, number> = { canonical_rsi_wave: 1500, canonical_ewrsi: 1500, scalping: 1100 };

export function buildCellConfig(cell: TradeModeCell, profile: TradeModeProfile): Record<string, unknown> {
  const config: Record<string, unknown> = {
    symbol: cell.pair,
    tag: cell.tf,
    lot_size: 0.05,
    time_interval: 15,
    timeframe: cell.tf,
    strategy: cell.strategy,
    strategy_window: STRATEGY_WINDOW[cell.strategy],
    trading_mode: "sequential",
    max_open_positions: 1,
    max_loss_limit: 1000,
    stop_loss: 10,
    stop_loss_type: "percentage",
    take_profit: 10,
    take_profit_type: "percentage",
  };
  if (cell.strategy === RSI_WAVE) {
    const p = cellParamsFor(cell.pair, cell.tf, profile === "conservative");
    config.strategy_indicator_params = {
      [RSI_WAVE]: {
        rsi_threshold: p.rsi_threshold,
        rr: p.rr,
        min_confidence: p.min_confidence,
        setup_filter: p.setup_filter,
        setup_kind: SETUP_KIND[p.setup_filter_name] ?? 0,
        sl_atr_k: p.sl_atr_k,
        fixed_sl_pips: p.fixed_sl_pips,
      },
    };
  }
  return config;
}

function bundleErrorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && "message" in reason) return String(reason.message);
  return JSON.stringify(reason) ?? String(reason);
}

// Starts the profile's cells one after the other; a refused cell never stops
// the rest.
export async function startProfileBundle(profile: TradeModeProfile, scalpingMode: boolean): Promise<BundleStartResult> {
  const result: BundleStartResult = { profile, ok: 0, failed: 0, errors: [] };
  for (const cell of profileCells(profile, scalpingMode)) {
    try {
      await BotService.start(buildCellConfig(cell, profile));
      result.ok += 1;
    } catch (reason) {
      result.failed += 1;
      result.errors.push({ cell: cellKey(cell), error: bundleErrorText(reason) });
    }
  }
  return result;
}

const LAST_APPLIED_KEY = "tradeMode.lastApplied";

export function readLastAppliedProfile(): TradeModeProfile | null {
  const value = readItem(LAST_APPLIED_KEY);
  if (value === "aggressive" || value === "standard") return "standard";
  if (value === "conservative") return "conservative";
  return null;
}

export function writeLastAppliedProfile(profile: TradeModeProfile | null): void {
  if (profile) writeItem(LAST_APPLIED_KEY, profile);
  else removeItem(LAST_APPLIED_KEY);
}
