// Display helpers for open trades: strategy labels, prices by symbol, pips
// and the risk and reward of a trade's stop loss and take profit.

export const strategyLabels: Record<string, string> = {
  fibonacci: "Level Analysis",
  pivot_points: "Support & Resistance",
  combined: "Multi-Factor Analysis",
  triple_confirmation: "Triple Confirmation",
  rsi: "Momentum Oscillator",
  macd: "Trend Momentum",
  bollinger_bands: "Volatility Bands",
  ma_crossover: "Moving Average Trend",
  ema_crossover: "Exponential Trend",
  stochastic: "Stochastic Momentum",
  double_top_bottom: "Pattern Recognition",
  ichimoku: "Cloud Analysis",
  adx: "Trend Strength",
  atr_trailing: "Volatility Trailing",
  williams_r: "Overbought/Oversold",
  cci: "Commodity Channel",
  parabolic_sar: "Parabolic Trend",
  supertrend: "Super Trend",
  donchian_channel: "Channel Breakout",
  keltner_channel: "Keltner Volatility",
  engulfing_pattern: "Candlestick Pattern",
  harmonic_pattern: "Harmonic Pattern",
  mean_reversion: "Mean Reversion",
  elder_ray: "Bull/Bear Power",
  rsi_divergence: "Divergence Analysis",
  vwap: "Volume Weighted",
  obv: "Volume Flow",
  mfi: "Money Flow",
  awesome_oscillator: "Awesome Oscillator",
  roc: "Rate of Change",
  chande_momentum: "Chande Momentum",
  aroon: "Aroon Trend",
  hull_ma: "Hull Moving Average",
  trix: "Triple Exponential",
  elliott_wave: "Elliott Wave (Legacy S1–S20)",
  canonical_ewrsi: "Elliott Wave (Canonical)",
  canonical_rsi_wave: "RSI-Wave (Canonical)",
  scalping: "EMA+RSI Scalper",
  round_engulf_m5: "Round-Level Engulf (M5)",
  bos_orderblock_m5: "Order-Block Retest (M5)",
  rsi_only: "RSI Trend-Reversal",
};

export function strategyLabel(name: string): string {
  if (name.startsWith("combined-") || name.startsWith("combined_")) return "Multi-Factor AI Analysis";
  return strategyLabels[name.toLowerCase().replaceAll("-", "_")] ?? "AI Analysis";
}

// The decimals a symbol's prices are written with.
export function priceDigits(symbol: string): number {
  const s = symbol.toUpperCase();
  if (s.includes("XAU")) return 2;
  if (s.includes("JPY") || s.includes("SEK")) return 3;
  return 5;
}

export function formatPrice(price: number, symbol: string): string {
  return price.toFixed(priceDigits(symbol));
}

const THOUSANDTH_PIP = ["SEK", "NOK", "HUF", "CZK", "MXN", "ZAR", "THB", "TWD", "KRW", "IDR", "INR"];

export function pipSize(symbol: string): number {
  const s = symbol.toUpperCase();
  if (s.includes("XAU") || s.includes("XAG")) return 0.1;
  if (s.includes("JPY")) return 0.01;
  if (THOUSANDTH_PIP.some((c) => s.includes(c))) return 0.001;
  return 0.0001;
}

export type OpenTrade = {
  trade_id?: string | number;
  symbol?: string;
  order_type?: string;
  timeframe?: string | null;
  strategy?: string;
  top_strategies?: string[] | null;
  profit_loss?: number | null;
  entry_price?: number;
  current_price?: number | null;
  stop_loss?: number | null;
  take_profit?: number | null;
  lot_size?: number;
  source?: string | null;
  entry_time?: string;
  signal_reason?: string | null;
};

export type RiskReward = { riskPips: number; rewardPips: number; riskDollars: number; rewardDollars: number; rr: string };

const tenths = (x: number) => Math.round(x * 10) / 10;
const cents = (x: number) => Math.round(x * 100) / 100;
const present = (x: number | null | undefined): x is number => typeof x === "number";

export function riskReward(trade: OpenTrade): RiskReward | null {
  const { stop_loss: sl, take_profit: tp } = trade;
  if (!present(sl) || !present(tp)) return null;
  const entry = trade.entry_price ?? 0;
  const risk = Math.abs(entry - sl);
  const reward = Math.abs(entry - tp);
  if (risk === 0) return null;
  const symbol = trade.symbol ?? "";
  const pip = pipSize(symbol);
  const riskPips = tenths(risk / pip);
  const rewardPips = tenths(reward / pip);
  const lot = trade.lot_size ?? 0;
  const pipValue = symbol.toUpperCase().includes("JPY") ? 6.6 * lot : 10 * lot;
  return {
    riskPips,
    rewardPips,
    riskDollars: cents(riskPips * pipValue),
    rewardDollars: cents(rewardPips * pipValue),
    rr: (reward / risk).toFixed(2),
  };
}

// Profit or loss with two decimals, "+" before zero and gains.
export function signed(value: number): string {
  return `${value >= 0 ? "+" : ""}${value.toFixed(2)}`;
}

export const profitOf = (trade: OpenTrade): number => trade.profit_loss ?? 0;
