// The service objects through which every view reaches the core. Views never
// name a command; they call these operations, which resolve to a CallResult.

import { invoke } from "./host";

type Json = unknown;
type Args = Record<string, unknown>;

// `data` holds the result, the fallback or a value derived from the result;
// a failed call also carries its error text, so no view mistakes a fallback
// for real figures.
export type CallResult<T = Json> = { data: T; error?: string };

const PREFIX = "[kavrix]";

// The text of a failure: the rejection itself when it is a string, else its
// message, else its string form.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

export async function invokeCommand<T = Json>(command: string, args?: Args): Promise<T> {
  try {
    return (await invoke(command, args ?? {})) as T;
  } catch (reason) {
    console.warn(`${PREFIX} ${command} was rejected:`, reason);
    throw reason;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export async function invokeWithFallback<T = Json>(
  command: string,
  args: Args | undefined,
  fallback: unknown,
): Promise<CallResult<T>> {
  try {
    return { data: await invokeCommand<T>(command, args) };
  } catch (reason) {
    const message = errorText(reason);
    console.error(`${PREFIX} ${command} failed:`, message, args ?? {});
    if (isObject(fallback)) {
      const copy = Array.isArray(fallback) ? {} : { ...fallback };
      return { data: { ...copy, success: false, message } as T, error: message };
    }
    return { data: (fallback ?? null) as T, error: message };
  }
}

export async function invokeOrDefault<T = Json>(
  command: string,
  args: Args,
  fallback?: T,
): Promise<CallResult<T | null>> {
  try {
    return { data: (await invoke(command, args)) as T };
  } catch (reason) {
    console.warn(`${PREFIX} ${command} was rejected:`, reason);
    return { data: fallback ?? null, error: errorText(reason) };
  }
}

// Keeps a failure's error text when an operation derives its data.
function derive<T>(result: CallResult, data: T): CallResult<T> {
  return result.error === undefined ? { data } : { data, error: result.error };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return isObject(value) && !Array.isArray(value);
}

export const Mt5Service = {
  getStatus: () => invokeWithFallback("mt5_get_status", {}, { connected: false, message: "Waiting for EA..." }),
  getAdapter: () => invokeWithFallback("mt5_get_status", {}, { adapter: "local", connected: false }),
  retry: () => invokeWithFallback("mt5_retry", {}, { connected: false, message: "Retrying..." }),
  connect: (config?: Args) =>
    invokeWithFallback("mt5_connect", config ?? {}, { connected: false, message: "Connecting..." }),
  disconnect: () => invokeWithFallback("mt5_disconnect", {}, { disconnected: true }),
  getAccount: () => invokeWithFallback("mt5_get_account", {}, null),
  getSymbols: () => invokeWithFallback("mt5_get_symbols", {}, { symbols: [] }),
  // The adapter name is not sent: there is one adapter.
  switchAdapter: (_name?: string) => invokeWithFallback("mt5_get_status", {}, { adapter: "local" }),
};

export const BotService = {
  start: (config: Args) => invokeCommand("bot_start", { config }).then((data) => ({ data }) as CallResult),
  startAllWave: () => invokeWithFallback("bots_start_all_wave", {}, null),
  stop: (botId?: string) =>
    botId ? invokeWithFallback("bot_stop", { botId }, null) : invokeWithFallback("bot_stop_all", {}, null),
  stopAll: () => invokeWithFallback("bot_stop_all", {}, null),
  async getStatus(botId?: string): Promise<CallResult> {
    const result = await invokeWithFallback("bot_get_status", { botId: botId ?? null }, { bots: [] });
    if (botId || !isPlainObject(result.data)) return result;
    return derive(result, result.data.bots ?? []);
  },
  async getActivity(botId?: string): Promise<CallResult> {
    const result = await invokeWithFallback("bot_get_activity", { botId: botId ?? null }, { logs: [] });
    if (!isPlainObject(result.data)) return result;
    return derive(result, result.data.logs ?? result.data.activities ?? []);
  },
  getLiveMarket: (symbol?: string) => invokeWithFallback("bot_get_live_market", { symbol: symbol ?? null }, []),
  closeAllPositions: (symbol?: string) =>
    invokeWithFallback("bot_close_all_positions", { symbol: symbol ?? "" }, null),
  getRiskStatus: () => invokeWithFallback("bot_get_risk_status", {}, null),
  getVolatilityRegime: (symbol: string, timeframe = "1m", period = 14) =>
    invokeWithFallback("get_volatility_regime", { symbol, timeframe, period }, { regime: "normal", atr_pct: 0 }),
};

export const MarketDataService = {
  getData: (symbol: string, timeframe: string, count = 100) =>
    invokeWithFallback("get_candles", { symbol, timeframe, count }, []),
  getCurrentPrice: (symbol: string) => invokeWithFallback("get_current_price", { symbol }, { bid: 0, ask: 0 }),
};

export const TradesService = {
  getAll: (filters?: Args) => invokeWithFallback("trades_get_all", filters ?? {}, { trades: [], total: 0 }),
  // The command reads no trade id and answers its list.
  getOne: (tradeId: string | number) => invokeWithFallback("trades_get_all", { tradeId }, null),
  async getOpen(): Promise<CallResult<unknown[]>> {
    const result = await invokeWithFallback("trades_get_open", {}, { trades: [], count: 0 });
    const data = result.data;
    if (Array.isArray(data)) return derive(result, data);
    const trades = isObject(data) ? data.trades : undefined;
    return derive(result, Array.isArray(trades) ? trades : []);
  },
  resetHistory: () => invokeCommand("trades_reset_history", {}).then((data) => ({ data }) as CallResult),
};

export const CommissionService = {
  getBalance: () =>
    invokeWithFallback(
      "commission_get_balance",
      {},
      {
        ledger_profit: 0,
        current_profit: 0,
        total_profit: 0,
        ledger_commission: 0,
        current_commission: 0,
        total_commission: 0,
      },
    ),
  getHistory: () => invokeWithFallback("commission_get_history", {}, { entries: [] }),
};

export const AnalyticsService = {
  getOverall: (symbolFilter?: string | null) =>
    invokeWithFallback(
      "analytics_overall",
      { symbolFilter: symbolFilter ?? null },
      { total_trades: 0, win_rate: 0, net_profit: 0, profit_factor: 0, largest_win: 0, largest_loss: 0 },
    ),
  getByStrategy: () => invokeWithFallback("analytics_by_strategy", {}, []),
  getDetailed: (symbolFilter?: string | null) =>
    invokeWithFallback("analytics_overall", { symbolFilter: symbolFilter ?? null }, {}),
};

export const CalendarService = {
  getCalendar: (hoursAhead?: number | null, hoursBack?: number | null, impact?: string | null, currency?: string | null) =>
    invokeWithFallback(
      "get_calendar_events",
      { hoursAhead: hoursAhead || 4, hoursBack: hoursBack || 1, impact: impact || null, currency: currency || null },
      { events: [], count: 0 },
    ),
};

export const EaService = {
  install: () => invokeWithFallback("install_ea", {}, { success: false, message: "Not available" }),
  checkInstalled: () => invokeWithFallback("check_ea_installed", {}, { mt5_found: false, ea_installed: false }),
  download: () => invokeCommand("download_ea", {}).then((data) => ({ data }) as CallResult),
  getSource: () => invokeCommand("get_ea_source", {}).then((data) => ({ data }) as CallResult),
};

// Learning and prediction have no core behind them in this build.
export const PredictionService = {
  getReport: async (): Promise<CallResult> => ({ data: null }),
  generate: async (..._args: unknown[]): Promise<CallResult> => ({ data: null }),
  getStatus: async (): Promise<CallResult> => ({ data: { running: false } }),
  getProgress: async (): Promise<CallResult> => ({ data: { pairs: [], learned: [] } }),
  suggestTpSl: async (..._args: unknown[]): Promise<CallResult> => ({ data: null }),
};

export type GoldAnalysisFallback = { valid: false; reason: string; symbol: string; candle_count: 0 };

// The argument order (symbol, count, params, timeframe) differs from the
// order of the keys sent.
export function fetchGoldAnalysis(
  symbol = "XAUUSD",
  count = 2000,
  params?: Args | null,
  timeframe = "1m",
): Promise<CallResult> {
  const fallback: GoldAnalysisFallback = {
    valid: false,
    reason: "Waiting for gold analysis…",
    symbol,
    candle_count: 0,
  };
  return invokeOrDefault("gold_get_analysis", { symbol, count, timeframe, params: params ?? null }, fallback);
}
