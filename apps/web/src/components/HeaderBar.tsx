import { useQuery } from "@tanstack/react-query";
import {
  Activity,
  BarChart3,
  DollarSign,
  Moon,
  PanelLeft,
  PanelRight,
  Settings,
  TrendingUp,
  Wifi,
  WifiOff,
} from "lucide-react";
import { useClock } from "@/hooks/useClock";
import { isConnected } from "@/lib/connectionWatch";
import { num } from "@/lib/format";
import { formatCountdown, nextMarketOpen } from "@/lib/marketClock";
import { type Analytics, headerAnalyticsQuery, polledOpenTradesQuery } from "@/lib/queries";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";

export const phaseLabels: Record<string, string> = {
  idle: "Idle",
  learning: "Learning market patterns...",
  analyzing: "Analyzing markets...",
  scanning: "Scanning for opportunities...",
  trading: "Trading actively",
  paused: "Paused",
};

type Props = { onToggleLeftSidebar: () => void; onToggleRightSidebar: () => void };

const iconButton = "rounded-md p-2 text-muted-foreground hover:bg-muted hover:text-foreground";

// The bar across the top: brand, phase or countdown, summary chips, setup and connection.
export function HeaderBar({ onToggleLeftSidebar, onToggleRightSidebar }: Props) {
  const phase = useAgentStore((s) => s.phase);
  const marketClosed = useAgentStore((s) => s.marketClosed);
  const events = useAgentStore((s) => s.calendarEvents);
  const connected = useConnectionStore((s) => isConnected(s.mt5Status));
  const setWizardOpen = useConnectionStore((s) => s.setWizardOpen);
  const maxAmount = useSettingsStore((s) => s.budget.maxAmount);
  const newsEnabled = useSettingsStore((s) => s.news.enabled);
  const now = useClock(marketClosed ? 1000 : null);

  const active = !marketClosed && phase !== "idle" && phase !== "paused";
  const tradingNow = !marketClosed && phase === "trading";

  const openTrades = useQuery(polledOpenTradesQuery(tradingNow));
  const analytics = useQuery({ ...headerAnalyticsQuery, refetchInterval: active ? 10000 : false });

  const openCount = openTrades.data?.data.length ?? 0;
  const figures = (analytics.data?.data ?? {}) as Analytics;
  const tradesFigure = num(figures.total_trades) + openCount;
  const net = num(figures.net_profit);
  const next = marketClosed ? nextMarketOpen(now) : null;
  const news = (["high", "medium", "low"] as const).map((impact) => events.filter((e) => e.impact === impact).length);
  const showNews = newsEnabled && news.some((n) => n > 0);
  const phaseText = phaseLabels[phase] ?? phase;

  return (
    <header data-testid="header-bar" className="flex h-14 shrink-0 items-center gap-3 border-b border-border px-3">
      <div className="flex min-w-0 items-center gap-3">
        <button type="button" aria-label="Toggle left panel" onClick={onToggleLeftSidebar} className={cn(iconButton, "lg:hidden")}>
          <PanelLeft className="h-4 w-4" />
        </button>
        <div className="relative h-8 w-8 shrink-0">
          <img src="/logo-mark.svg" alt="" className="h-8 w-8" />
          {active && (
            <span data-testid="logo-dot" className="absolute -right-0.5 -top-0.5 h-2.5 w-2.5 animate-pulse rounded-full bg-profit" />
          )}
        </div>
        <div className="hidden sm:block">
          <div className="text-sm font-bold leading-tight">kavrix</div>
          <div className="text-[10px] leading-tight text-muted-foreground">Autonomous AI Trading Desk</div>
        </div>
        <div data-testid="header-phase" className="hidden items-center gap-2 border-l border-border pl-3 text-xs md:flex">
          {marketClosed ? (
            <>
              <Moon className="h-3.5 w-3.5 text-warning" />
              <span className="text-warning">Market Closed</span>
              {next && (
                <span data-testid="header-countdown" className="font-mono text-warning">
                  {formatCountdown(next.getTime() - now.getTime())}
                </span>
              )}
            </>
          ) : active ? (
            <>
              <Activity className="h-3.5 w-3.5 animate-pulse text-profit" />
              <span className="text-profit">{phaseText}</span>
            </>
          ) : (
            <>
              <span className="h-1.5 w-1.5 rounded-full bg-muted-foreground" />
              <span className="text-muted-foreground">{phaseText}</span>
            </>
          )}
        </div>
      </div>

      <div className="mx-auto hidden items-center gap-2 text-xs md:flex">
        <div className="flex items-center gap-1.5 rounded-full border border-border px-2.5 py-1">
          <DollarSign className="h-3.5 w-3.5 text-profit" />
          <span data-testid="header-budget" className="font-mono text-warning">{`$${maxAmount}`}</span>
        </div>
        <div
          data-testid="header-trades"
          className={cn(
            "flex items-center gap-1.5 rounded-full border px-2.5 py-1",
            openCount > 0 ? "border-profit/50 shadow-[0_0_12px_-4px] shadow-profit" : "border-border",
          )}
        >
          <BarChart3 className={cn("h-3.5 w-3.5", openCount > 0 ? "text-profit" : "text-muted-foreground")} />
          <span className="text-muted-foreground">Trades</span>
          <span data-testid="header-trades-figure" className={cn("font-mono", openCount > 0 && "text-profit")}>
            {tradesFigure}
          </span>
          {openCount > 0 && <span className="text-accent-cyan">{`(${openCount} open)`}</span>}
        </div>
        <div className="flex items-center gap-1.5 rounded-full border border-border px-2.5 py-1">
          <TrendingUp className={cn("h-3.5 w-3.5", net >= 0 ? "text-profit" : "text-loss")} />
          <span className="text-muted-foreground">Net P/L</span>
          <span data-testid="header-net" className={cn("font-mono", net >= 0 ? "text-profit" : "text-loss")}>
            {`${net >= 0 ? "+" : "-"}$${Math.abs(net).toFixed(2)}`}
          </span>
        </div>
        {showNews && (
          <div data-testid="header-news" className="flex items-center gap-1.5 rounded-full border border-border px-2.5 py-1">
            <span className="text-muted-foreground">News</span>
            {news.map((n, i) =>
              n > 0 ? (
                <span
                  key={i}
                  className={cn(
                    "flex h-4 min-w-4 items-center justify-center rounded-full px-1 text-[10px] font-bold text-black",
                    ["bg-red-500", "bg-yellow-400", "bg-gray-400"][i],
                  )}
                >
                  {n}
                </span>
              ) : null,
            )}
          </div>
        )}
      </div>

      <div className="ml-auto flex items-center gap-2 md:ml-0">
        <button type="button" title="Setup / EA Install" aria-label="Setup / EA Install" onClick={() => setWizardOpen(true)} className={iconButton}>
          <Settings className="h-4 w-4" />
        </button>
        <div
          data-testid="connection-badge"
          className={cn(
            "flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs",
            connected ? "border-profit/50 text-profit shadow-[0_0_12px_-4px] shadow-profit" : "border-loss/50 text-loss shadow-[0_0_12px_-4px] shadow-loss",
          )}
        >
          {connected ? <Wifi className="h-3.5 w-3.5" /> : <WifiOff className="h-3.5 w-3.5" />}
          <span className={cn("h-1.5 w-1.5 rounded-full", connected ? "animate-pulse bg-profit" : "bg-loss")} />
          <span className="hidden sm:inline">{connected ? "Live" : "Offline"}</span>
        </div>
        <button type="button" aria-label="Toggle right panel" onClick={onToggleRightSidebar} className={cn(iconButton, "lg:hidden")}>
          <PanelRight className="h-4 w-4" />
        </button>
      </div>
    </header>
  );
}
