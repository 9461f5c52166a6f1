// Queries that several views share: one key, one operation, so every view
// polling a key sees the same answers.

import { AnalyticsService, BotService, CommissionService, TradesService } from "@/api/services";

export const OPEN_TRADES_KEY = ["openTrades"];
export const COMMISSION_KEY = ["commission-balance"];
export const ANALYTICS_PREFIX = "analytics";

export const openTradesQuery = { queryKey: OPEN_TRADES_KEY, queryFn: () => TradesService.getOpen() };

// The analytics of the chosen markets; `filter` comes from marketFilter().
export const marketAnalyticsQuery = (filter: string | undefined) => ({
  queryKey: [ANALYTICS_PREFIX, filter],
  queryFn: () => AnalyticsService.getOverall(filter),
});

export const headerAnalyticsQuery = {
  queryKey: [ANALYTICS_PREFIX, "header"],
  queryFn: () => AnalyticsService.getOverall(),
};

export const allBotStatusQuery = { queryKey: ["allBotStatus"], queryFn: () => BotService.getStatus() };

export const commissionQuery = { queryKey: COMMISSION_KEY, queryFn: () => CommissionService.getBalance() };

export type Analytics = {
  total_trades?: number;
  winning_trades?: number;
  win_rate?: number;
  net_profit?: number;
  profit_factor?: number | null;
  open_trades?: number;
  realized_pl?: number;
  unrealized_pl?: number;
};

// The distinct errors of a view's last answers, in the order given.
export function errorsOf(...errors: (string | undefined)[]): string[] {
  return [...new Set(errors.filter((e): e is string => e !== undefined))];
}
