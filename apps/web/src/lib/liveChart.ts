// What the live chart card reads and computes: the gold parameter map, the
// candles of either mode, RSI(14), and the wave points placed on candles.
// Nothing here touches the chart library.

import type { GoldEwRsi } from "@/stores/settings";

export const FOREX_PAIRS = [
  "EURUSD", "GBPUSD", "USDJPY", "USDCHF", "AUDUSD", "USDCAD", "NZDUSD", "EURGBP", "EURJPY", "GBPJPY",
  "EURAUD", "EURCHF", "GBPCHF", "GBPAUD", "AUDJPY", "NZDJPY", "AUDNZD", "AUDCAD", "CHFJPY", "CADJPY",
] as const;

export const TIMEFRAMES = ["1m", "5m", "15m", "30m", "1h", "4h"] as const;

export type ChartCandle = { time: number; open: number; high: number; low: number; close: number };

const bit = (value: boolean) => (value ? 1 : 0);

// The analysis speaks snake_case and numbers only; key order is part of what is sent.
export function goldParams(g: GoldEwRsi): Record<string, number> {
  return {
    rsi_enabled: bit(g.rsiEnabled),
    rsi_period_h1: g.rsiPeriodH1,
    rsi_period_m5: g.rsiPeriodM5,
    rsi_period_m1: g.rsiPeriodM1,
    rsi_w2_low: g.rsiW2Low,
    rsi_w2_high: g.rsiW2High,
    rsi_w4_low: g.rsiW4Low,
    rsi_w4_high: g.rsiW4High,
    rsi_wb_low: g.rsiWbLow,
    rsi_wb_high: g.rsiWbHigh,
    rsi_wc_max: g.rsiWcMax,
    fib_buffer_atr_k: g.fibBufferAtrK,
    fib_buffer_static_pct: g.fibBufferStaticPct,
    fib_buffer_confluence_atr_k: g.fibBufferConfluenceAtrK,
    fib_buffer_confluence_static_pct: g.fibBufferConfluenceStaticPct,
    abc_reversal_enabled: bit(g.abcReversalEnabled),
    require_candle_confirmation: bit(g.requireCandleConfirmation),
    require_delta_gate: bit(g.requireDeltaGate),
    tick_delta_ema_period: g.tickDeltaEmaPeriod,
    multi_tf_enabled: bit(g.multiTfEnabled),
    s9_enabled: bit(g.s9Enabled),
    s9_allow_sells: bit(g.s9AllowSells),
    s9_w2_only: bit(g.s9W2Only),
    s11_enabled: bit(g.s11Enabled),
    s12_enabled: bit(g.s12Enabled),
    s15_enabled: bit(g.s15Enabled),
    s15_trend_align: bit(g.s15TrendAlign),
    s17_enabled: bit(g.s17Enabled),
    w5_w0_w4_geometry: bit(g.w5W0W4Geometry),
    s20_enabled: bit(g.s20Enabled),
    s20_trend_filter: bit(g.s20TrendFilter),
    s20_tp_geometry: bit(g.s20TpGeometryFib),
    s20_strict_corrective_only: bit(g.s20StrictCorrectiveOnly),
    state_machine_enabled: bit(g.stateMachineEnabled),
    s20_use_htf_zones: bit(g.s20UseHtfZones),
    s21_enabled: bit(g.s21Enabled),
    regime_filter_enabled: bit(g.regimeFilterEnabled),
    v5_enabled: bit(g.v5Enabled),
    v4_enabled: bit(g.v4Enabled),
    v1_enabled: bit(g.v1Enabled),
    rsi_only_enabled: bit(g.rsiOnlyEnabled),
    rsi_only_sl_pips: g.rsiOnlySlPips,
    rsi_only_rr: g.rsiOnlyRr,
    engine_rsi_wave: bit(g.engine === "rsi_wave"),
    engine_canonical: bit(g.engine === "canonical"),
    threshold_pct: g.canonicalThresholdPct,
    min_confidence: g.canonicalMinConfidence,
    setup_filter: bit(g.canonicalSetupFilter === "w3fade"),
    fib_mode: bit(g.canonicalFibMode === "wide"),
    fixed_tp_pips: g.canonicalFixedTpPips,
    fixed_sl_pips: g.canonicalFixedSlPips,
    pip_size: 0.1,
  };
}

// Whole Unix seconds, rounded down; null for a text that is no date-time.
export function unixSeconds(text: unknown): number | null {
  if (typeof text !== "string") return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// get_candles' answer: objects with an RFC 3339 time.
export function forexCandles(answer: unknown): ChartCandle[] {
  const out: ChartCandle[] = [];
  for (const c of list(isRecord(answer) ? answer.candles : undefined)) {
    if (!isRecord(c)) continue;
    const time = unixSeconds(c.time);
    if (time === null) continue;
    out.push({ time, open: Number(c.open), high: Number(c.high), low: Number(c.low), close: Number(c.close) });
  }
  return out;
}

// gold_get_analysis' candles: [time, open, high, low, close] lists.
export function goldCandles(raw: unknown): ChartCandle[] {
  const out: ChartCandle[] = [];
  for (const c of list(raw)) {
    if (!Array.isArray(c) || c.length < 5 || c.slice(0, 5).some((v) => v === null || v === undefined)) continue;
    out.push({ time: Number(c[0]), open: Number(c[1]), high: Number(c[2]), low: Number(c[3]), close: Number(c[4]) });
  }
  return out;
}

// Wilder's RSI(14): one entry per close, null for the first 14.
export function rsi14(closes: readonly number[]): (number | null)[] {
  const period = 14;
  const out: (number | null)[] = closes.map(() => null);
  if (closes.length < period + 1) return out;
  let gain = 0;
  let loss = 0;
  for (let i = 1; i <= period; i++) {
    const d = closes[i] - closes[i - 1];
    if (d >= 0) gain += d;
    else loss -= d;
  }
  gain /= period;
  loss /= period;
  const value = () => (loss === 0 ? 100 : 100 - 100 / (1 + gain / loss));
  out[period] = value();
  for (let i = period + 1; i < closes.length; i++) {
    const d = closes[i] - closes[i - 1];
    gain = ((period - 1) * gain + Math.max(d, 0)) / period;
    loss = ((period - 1) * loss + Math.max(-d, 0)) / period;
    out[i] = value();
  }
  return out;
}

export type WaveKind = "motive" | "corrective" | "other";

export function waveKind(label: string): WaveKind {
  if (/^W[0-5]$/.test(label)) return "motive";
  if (/^W[ABC]$/.test(label)) return "corrective";
  return "other";
}

// "W3" → "3", "WB" → "B", "WX" → "X"; any other label stays as it is.
export function readWaveLabel(label: string): string {
  return /^W[0-5ABCX]$/.test(label) ? label.slice(1) : label;
}

// RSI-wave points carry their corrective letters in lower case.
export function rsiWaveLabel(label: string): string {
  const read = readWaveLabel(label);
  return /^[ABC]$/.test(read) ? read.toLowerCase() : read;
}

const ROMAN = ["0", "I", "II", "III", "IV", "V"];

// The higher timeframe's impulse in Roman numerals; its correction by letter.
export function htfWaveLabel(label: string): string {
  const read = readWaveLabel(label);
  return waveKind(label) === "motive" ? ROMAN[Number(read)] : read;
}

export function fibPercent(ratio: number): string {
  return (ratio * 100).toFixed(1);
}

// Above 1 a level extends the move; at or below it retraces.
export function fibTitle(ratio: number): string {
  return `${fibPercent(ratio)}% ${ratio > 1 ? "E" : "R"}`;
}

export function paneHeights(height: number): { price: number; rsi: number } {
  const price = Math.round(0.65 * height);
  return { price, rsi: height - price };
}

export type WavePoint = { index: number; price: number; label: string; is_high?: boolean };
export type RsiWavePoint = { index: number; value: number; label: string; is_peak?: boolean };
export type FibLevel = { price: number; ratio: number; touched?: boolean };
export type SessionLevel = { price: number; session: string; kind: string };

export type PlacedPoint = { time: number; price: number; label: string; high: boolean };

// A point sits on the candle at index − start; one outside the candles shown is dropped.
export function placePoints(points: readonly WavePoint[], candles: readonly ChartCandle[], start: number): PlacedPoint[] {
  const out: PlacedPoint[] = [];
  for (const p of points) {
    const candle = candles[p.index - start];
    if (!candle || !Number.isInteger(p.index - start)) continue;
    const high = p.is_high === true || p.price >= (candle.high + candle.low) / 2;
    out.push({ time: candle.time, price: p.price, label: String(p.label ?? ""), high });
  }
  return out;
}

export function placeRsiPoints(points: readonly RsiWavePoint[], candles: readonly ChartCandle[], start: number): PlacedPoint[] {
  const out: PlacedPoint[] = [];
  for (const p of points) {
    const candle = candles[p.index - start];
    if (!candle || !Number.isInteger(p.index - start)) continue;
    out.push({ time: candle.time, price: p.value, label: String(p.label ?? ""), high: p.is_peak === true });
  }
  return out;
}

// A line through points: time order, the first point of a repeated time kept.
export function linePath(points: readonly PlacedPoint[]): { time: number; value: number }[] {
  const sorted = [...points].sort((a, b) => a.time - b.time);
  const out: { time: number; value: number }[] = [];
  for (const p of sorted) {
    if (out.length > 0 && out[out.length - 1].time === p.time) continue;
    out.push({ time: p.time, value: p.price });
  }
  return out;
}

// The RSI series ends on the last candle; missing values are left out.
export function rsiLine(candles: readonly ChartCandle[], rsi: readonly (number | null)[]): { time: number; value: number }[] {
  const offset = candles.length - rsi.length;
  const out: { time: number; value: number }[] = [];
  rsi.forEach((value, i) => {
    const candle = candles[i + offset];
    if (candle && value !== null && Number.isFinite(value)) out.push({ time: candle.time, value });
  });
  return out;
}

// What the card hands WaveChart, read from an analysis answer.
export type GoldOverlays = {
  candles: ChartCandle[];
  candlesStartIndex: number;
  impulsePoints: WavePoint[];
  fibRetracements: FibLevel[];
  fibExpansions: FibLevel[];
  rsiWavePoints: RsiWavePoint[];
  htfTimeframe?: string;
  htfImpulsePoints: WavePoint[];
  htfCorrection: WavePoint[];
  htfFibRetracements: FibLevel[];
  htfFibExpansions: FibLevel[];
  roundNumberLevels: { price: number }[];
  sessionLevels: SessionLevel[];
};

const records = <T>(value: unknown) => list(value).filter(isRecord) as unknown as T[];

export function readGoldAnalysis(answer: unknown): GoldOverlays {
  const a = isRecord(answer) ? answer : {};
  const extra = isRecord(a.extra) ? a.extra : {};
  const htf = isRecord(extra.htf) ? extra.htf : {};
  const rsiWave = isRecord(extra.rsi_wave) ? extra.rsi_wave : {};
  const correction = isRecord(htf.correction) ? htf.correction : {};
  const start = Number(a.candles_start_index);
  return {
    candles: goldCandles(a.candles),
    candlesStartIndex: Number.isFinite(start) ? start : 0,
    impulsePoints: records(extra.impulse_points),
    fibRetracements: records(extra.fib_retracements),
    fibExpansions: records(extra.fib_expansions),
    rsiWavePoints: records(rsiWave.points),
    htfTimeframe: typeof htf.timeframe === "string" ? htf.timeframe : undefined,
    htfImpulsePoints: records(htf.impulse_points),
    htfCorrection: records(correction.points),
    htfFibRetracements: records(htf.fib_retracements),
    htfFibExpansions: records(htf.fib_expansions),
    roundNumberLevels: records(extra.round_number_levels),
    sessionLevels: records(extra.session_levels),
  };
}
