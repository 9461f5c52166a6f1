// Every query the views poll: one key, one operation, declared here once, so
// every view polling a key sees the same answers. The views add only their
// cadence; the open trades' cadence is one rule for the three views of them.

import { type QueryClient, queryOptions } from "@tanstack/react-query";
import { AnalyticsService, BotService, type CallResult, CommissionService, Mt5Service, TradesService } from "@/api/services";
import { isNumber } from "@/lib/format";

export const MT5_STATUS_KEY = ["mt5Status"] as const;
export const MT5_ACCOUNT_KEY = ["mt5Account"] as const;
export const OPEN_TRADES_KEY = ["openTrades"] as const;
export const COMMISSION_KEY = ["commission-balance"] as const;
export const ANALYTICS_PREFIX = "analytics";
export const ALL_BOT_STATUS_KEY = ["allBotStatus"] as const;
// The trade-mode panel's key; every key beginning with "botStatus" is its family.
export const BOT_STATUS_PREFIX = "botStatus";
export const BOT_STATUS_LIST_KEY = [BOT_STATUS_PREFIX, "list"] as const;

// Each answer is a new object (no structural sharing), so the connection
// watch also sees an answer equal to the last one.
export const mt5StatusQuery = queryOptions({
  queryKey: MT5_STATUS_KEY,
  queryFn: () => Mt5Service.getStatus(),
  refetchOnWindowFocus: true,
  structuralSharing: false,
});

// The connection watch asks for the status at this cadence; the account
// card asks for the account at the same one.
export const MT5_POLL_MS = 3000;

const OPEN_TRADES_POLL_MS = 5000;

// A refused answer says nothing of what the core holds: it keeps the last
// answer's data, with its own error; with no earlier answer it stands as it came.
export function keepingLast<T>(last: CallResult<T> | undefined, result: CallResult<T>): CallResult<T> {
  return result.error === undefined || last === undefined ? result : { data: last.data, error: result.error };
}

// The open trades as each view polls them: every 5 s while the agent trades,
// and whatever the phase while the core's last answer lists an open trade, as
// its profit still moves in the terminal; otherwise they are not polled. A
// refused answer keeps the trades listed before it, and so the polling.
export const polledOpenTradesQuery = (trading: boolean) =>
  queryOptions({
    queryKey: OPEN_TRADES_KEY,
    queryFn: async ({ client }) =>
      keepingLast(client.getQueryData<CallResult<unknown[]>>(OPEN_TRADES_KEY), await TradesService.getOpen()),
    refetchInterval: (query) => (trading || (query.state.data?.data.length ?? 0) > 0 ? OPEN_TRADES_POLL_MS : false),
  });

// The account as the terminal reports it now, asked while the link is up.
export const mt5AccountQuery = (connected: boolean) =>
  queryOptions({
    queryKey: MT5_ACCOUNT_KEY,
    queryFn: async ({ client }) => keepingLast(client.getQueryData<CallResult>(MT5_ACCOUNT_KEY), await Mt5Service.getAccount()),
    enabled: connected,
    refetchInterval: MT5_POLL_MS,
  });

// The balance the page shows: the account's now, else the status's, which is
// the balance the terminal sent when it registered.
export function shownBalance(status: unknown, account: CallResult | undefined): unknown {
  const now = (account?.data as { balance?: unknown } | null | undefined)?.balance;
  return isNumber(now) ? now : (status as { balance?: unknown } | null)?.balance;
}

// The analytics of the chosen markets; `filter` comes from marketFilter().
export const marketAnalyticsQuery = (filter: string | undefined) =>
  queryOptions({ queryKey: [ANALYTICS_PREFIX, filter], queryFn: () => AnalyticsService.getOverall(filter) });

export const headerAnalyticsQuery = queryOptions({
  queryKey: [ANALYTICS_PREFIX, "header"],
  queryFn: () => AnalyticsService.getOverall(),
});

export const allBotStatusQuery = queryOptions({ queryKey: ALL_BOT_STATUS_KEY, queryFn: () => BotService.getStatus() });

export const botStatusListQuery = queryOptions({ queryKey: BOT_STATUS_LIST_KEY, queryFn: () => BotService.getStatus() });

export const commissionQuery = queryOptions({ queryKey: COMMISSION_KEY, queryFn: () => CommissionService.getBalance() });

// After the agent stopped its bots (and perhaps closed the positions) nothing
// polls while idle: the views that show trades, figures and bots ask once more,
// so they stop showing what is gone.
export function refreshAfterStop(client: QueryClient): Promise<unknown> {
  return Promise.all([
    client.invalidateQueries({ queryKey: OPEN_TRADES_KEY }),
    client.invalidateQueries({ queryKey: [ANALYTICS_PREFIX] }),
    client.invalidateQueries({ queryKey: ALL_BOT_STATUS_KEY }),
    client.invalidateQueries({ queryKey: [BOT_STATUS_PREFIX] }),
  ]);
}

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
