import { useQuery } from "@tanstack/react-query";
import {
  Activity,
  ArrowDownRight,
  ArrowUpRight,
  Bot,
  ChevronDown,
  DollarSign,
  Loader2,
  Shield,
  User,
  Wallet,
} from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { Line, TradeDetail } from "@/components/TradeDetail";
import { CommandError } from "@/components/ui/command-error";
import { isNumber } from "@/lib/format";
import { mt5AccountQuery, polledOpenTradesQuery, shownBalance } from "@/lib/queries";
import { type OpenTrade, profitOf, riskReward, signed, strategyLabel } from "@/lib/trades";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";

type SourceFilter = "all" | "auto" | "manual";

const sourceOf = (t: OpenTrade) => t.source ?? "auto";
const keyOf = (t: OpenTrade, i: number) => String(t.trade_id ?? i);

function FilterButton({ value, chosen, title, onChoose, children }: {
  value: SourceFilter;
  chosen: SourceFilter;
  title: string;
  onChoose: (v: SourceFilter) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-pressed={chosen === value}
      onClick={() => onChoose(value)}
      className={cn("rounded px-1.5 py-0.5 text-[10px]", chosen === value ? "bg-primary/20 text-primary" : "text-muted-foreground hover:bg-muted")}
    >
      {children}
    </button>
  );
}

function Summary({ trades }: { trades: OpenTrade[] }) {
  // Read without subscribing: they refresh when the list renders again.
  const maxAmount = useSettingsStore.getState().budget.maxAmount;
  const status = useConnectionStore.getState().mt5Status;
  // The account card polls the account; here its answers are only read, as they come.
  const account = useQuery(mt5AccountQuery(false));
  const balance = shownBalance(status, account.data);
  const winners = trades.filter((t) => profitOf(t) >= 0);
  const losers = trades.filter((t) => profitOf(t) < 0);
  const sum = (list: OpenTrade[]) => list.reduce((s, t) => s + profitOf(t), 0);
  const total = sum(trades);
  const used = trades.reduce((s, t) => s + (riskReward(t)?.riskDollars ?? 0), 0);
  const share = maxAmount > 0 ? Math.min(100, (used / maxAmount) * 100) : 0;
  const shareTone = share >= 80 ? "text-loss" : share >= 50 ? "text-warning" : "";
  const barTone = share >= 80 ? "bg-loss" : share >= 50 ? "bg-warning" : "bg-primary";
  const available = Math.max(0, maxAmount - used);

  return (
    <div data-testid="trades-summary" className="space-y-1.5 rounded-md bg-muted/50 p-2 text-[11px]">
      <div className="flex items-center gap-2">
        <span className="h-1.5 w-1.5 rounded-full bg-profit" />
        <span>{`${winners.length} win`}</span>
        <span className="h-1.5 w-1.5 rounded-full bg-loss" />
        <span>{`${losers.length} loss`}</span>
        <span data-testid="summary-total" className={cn("ml-auto font-mono", total >= 0 ? "text-profit" : "text-loss")}>
          {signed(total)}
        </span>
      </div>
      <div className="flex justify-between font-mono">
        <span className="text-profit">{`+${sum(winners).toFixed(2)}`}</span>
        <span className="text-loss">{sum(losers).toFixed(2)}</span>
      </div>
      <Line icon={<Shield className="h-3 w-3" />} label="Risk Used">
        <span data-testid="risk-used" className={cn("font-mono", shareTone)}>{`$${used.toFixed(2)} / $${maxAmount.toFixed(0)}`}</span>
      </Line>
      <div className="h-1 overflow-hidden rounded-full bg-muted">
        <div data-testid="risk-bar" className={cn("h-full", barTone)} style={{ width: `${share}%` }} />
      </div>
      <Line icon={<Wallet className="h-3 w-3" />} label="Available">
        <span data-testid="available" className={cn("font-mono", available > 0 ? "text-profit" : "text-loss")}>
          {`$${available.toFixed(2)}`}
        </span>
      </Line>
      <Line icon={<DollarSign className="h-3 w-3" />} label="Budget">
        <span className="font-mono">{`$${maxAmount.toLocaleString()}`}</span>
      </Line>
      {isNumber(balance) && balance > 0 && (
        <Line icon={<DollarSign className="h-3 w-3" />} label="Balance">
          <span className="font-mono">{`$${balance.toLocaleString()}`}</span>
        </Line>
      )}
    </div>
  );
}

function TradeCard({ trade, expanded, onToggle }: { trade: OpenTrade; expanded: boolean; onToggle: () => void }) {
  const pl = profitOf(trade);
  const isProfit = pl >= 0;
  const buy = trade.order_type === "buy";
  const tops = trade.top_strategies ?? [];
  return (
    <div
      data-testid="trade-card"
      role="button"
      tabIndex={0}
      aria-expanded={expanded}
      onClick={onToggle}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && onToggle()}
      className={cn(
        "cursor-pointer rounded-md border p-2 text-xs shadow-[0_0_14px_-8px]",
        isProfit ? "border-profit/30 shadow-profit" : "border-loss/30 shadow-loss",
        expanded && "outline outline-1 outline-primary/50",
      )}
    >
      <div className="flex items-center gap-2">
        <span className={cn("flex h-7 w-7 items-center justify-center rounded", buy ? "bg-profit/15 text-profit" : "bg-loss/15 text-loss")}>
          {buy ? <ArrowUpRight className="h-4 w-4" /> : <ArrowDownRight className="h-4 w-4" />}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className="font-mono font-bold">{trade.symbol}</span>
            <span className={cn("rounded px-1 text-[9px] uppercase", buy ? "bg-profit/15 text-profit" : "bg-loss/15 text-loss")}>
              {trade.order_type}
            </span>
          </div>
          <div data-testid="trade-subline" className="truncate text-[10px] text-muted-foreground">
            {`${trade.timeframe ? `${trade.timeframe.toUpperCase()} · ` : ""}${strategyLabel(trade.strategy ?? "")}${
              tops.length > 0 ? ` +${tops.length}` : ""
            }`}
          </div>
        </div>
        <span data-testid="trade-pl" className={cn("font-mono", isProfit ? "text-profit" : "text-loss")}>
          {signed(pl)}
        </span>
        <ChevronDown className={cn("h-3.5 w-3.5 transition-transform", expanded && "rotate-180")} />
      </div>
      {expanded && <TradeDetail trade={trade} isProfit={isProfit} />}
    </div>
  );
}

// The trades open in MetaTrader 5, with their risk against the budget.
export function ActiveTradesList() {
  const phase = useAgentStore((s) => s.phase);
  const query = useQuery(polledOpenTradesQuery(phase === "trading"));
  const [expanded, setExpanded] = useState<string | null>(null);
  const [filter, setFilter] = useState<SourceFilter>("all");

  const trades = (query.data?.data ?? []) as OpenTrade[];
  const showFilter = trades.some((t) => sourceOf(t) === "auto") && trades.some((t) => sourceOf(t) === "manual");
  // Without its buttons the filter would leave no way back to the other trades.
  useEffect(() => {
    if (!showFilter) setFilter("all");
  }, [showFilter]);
  const chosen = showFilter ? filter : "all";
  const shown = chosen === "all" ? trades : trades.filter((t) => sourceOf(t) === chosen);

  return (
    <div data-testid="active-trades" className="rounded-lg border border-border bg-card p-3">
      <div className="flex items-center gap-1.5">
        <Activity className="h-4 w-4 text-primary" />
        <span className="text-sm font-semibold">Active Trades</span>
        <span className="ml-auto flex items-center gap-1">
          {showFilter && (
            <>
              <FilterButton value="all" chosen={chosen} title="All trades" onChoose={setFilter}>
                All
              </FilterButton>
              <FilterButton value="auto" chosen={chosen} title="Auto trades" onChoose={setFilter}>
                <Bot className="h-3 w-3" />
              </FilterButton>
              <FilterButton value="manual" chosen={chosen} title="Manual trades" onChoose={setFilter}>
                <User className="h-3 w-3" />
              </FilterButton>
            </>
          )}
          {shown.length > 0 && (
            <span data-testid="trades-count" className="rounded-full bg-primary/20 px-1.5 text-[10px] text-primary">
              {shown.length}
            </span>
          )}
        </span>
      </div>
      <CommandError error={query.data?.error} className="mt-1" />
      <div className="mt-2 space-y-2">
        {shown.length > 0 && <Summary trades={shown} />}
        {!query.data ? (
          <div className="flex justify-center py-3">
            <Loader2 data-testid="trades-loading" className="h-4 w-4 animate-spin text-muted-foreground" />
          </div>
        ) : shown.length === 0 ? (
          <div className="rounded-md border border-dashed border-border py-3 text-center text-xs text-muted-foreground">
            No open trades
          </div>
        ) : (
          shown.map((t, i) => {
            const key = keyOf(t, i);
            return (
              <TradeCard
                key={key}
                trade={t}
                expanded={expanded === key}
                onToggle={() => setExpanded((e) => (e === key ? null : key))}
              />
            );
          })
        )}
      </div>
    </div>
  );
}
