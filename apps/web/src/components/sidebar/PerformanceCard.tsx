import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { BarChart3, RotateCcw, Scale, Target, TrendingUp, Trophy, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { errorText, TradesService } from "@/api/services";
import { CommandError } from "@/components/ui/command-error";
import { performanceOf } from "@/lib/performance";
import { ANALYTICS_PREFIX, type Analytics, COMMISSION_KEY, marketAnalyticsQuery } from "@/lib/queries";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { marketFilter, useSettingsStore } from "@/stores/settings";

type TileProps = { icon: LucideIcon; caption: string; value: string; colour?: string; sub?: string; subColour?: string };

function StatTile({ icon: Icon, caption, value, colour, sub, subColour }: TileProps) {
  return (
    <div data-testid="perf-tile" className="rounded-md bg-muted/50 p-2">
      <div className="flex items-center gap-1 text-[10px] uppercase text-muted-foreground">
        <Icon className="h-3 w-3" />
        {caption}
      </div>
      <div data-testid="perf-value" className={cn("font-mono text-lg", colour)}>
        {value}
      </div>
      {sub && <div data-testid="perf-sub" className={cn("text-[10px]", subColour)}>{sub}</div>}
    </div>
  );
}

const MARKETS = [
  { market: "commodities", label: "Gold" },
  { market: "forex", label: "Forex" },
] as const;

// Which markets the statistics count; the store keeps at least one.
function MarketChoice() {
  const activeMarkets = useSettingsStore((s) => s.activeMarkets);
  const toggleMarket = useSettingsStore((s) => s.toggleMarket);
  return (
    <div data-testid="market-choice" role="group" aria-label="Markets counted" className="mt-2 flex gap-1">
      {MARKETS.map(({ market, label }) => {
        const on = activeMarkets.includes(market);
        return (
          <button
            key={market}
            type="button"
            aria-pressed={on}
            onClick={() => toggleMarket(market)}
            className={cn(
              "rounded-full border px-2 py-0.5 text-[10px] font-medium transition-colors",
              on ? "border-primary/50 bg-primary/15 text-primary" : "border-border text-muted-foreground hover:bg-muted",
            )}
          >
            {label}
          </button>
        );
      })}
    </div>
  );
}

// The trade statistics of the chosen markets, and the reset of the trade history.
export function PerformanceCard() {
  const phase = useAgentStore((s) => s.phase);
  const activeMarkets = useSettingsStore((s) => s.activeMarkets);
  const queryClient = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [resetError, setResetError] = useState<string | null>(null);
  const active = phase !== "idle" && phase !== "paused";
  const analytics = useQuery({
    ...marketAnalyticsQuery(marketFilter(activeMarkets)),
    refetchInterval: active ? 10_000 : false,
    // A change of markets keeps the card, and its choice, on screen until the new figures come.
    placeholderData: keepPreviousData,
  });
  if (!analytics.data) return null;

  const { closed, open, winRate, net, split, profitFactor: pf } = performanceOf(analytics.data.data as Analytics);

  async function reset() {
    setResetting(true);
    setConfirming(false);
    setResetError(null);
    try {
      const answer = await TradesService.resetHistory();
      console.log("[reset]", answer.data);
      void queryClient.invalidateQueries({ queryKey: [ANALYTICS_PREFIX] });
      void queryClient.invalidateQueries({ queryKey: COMMISSION_KEY });
    } catch (reason) {
      console.error("[reset] failed:", reason);
      // Shown until the next attempt, so the returning button does not read as done.
      setResetError(errorText(reason));
    } finally {
      setResetting(false);
    }
  }

  return (
    <div data-testid="performance-card" className="rounded-lg border border-border bg-card p-3">
      <div className="flex items-center gap-1.5">
        <Target className="h-4 w-4 text-primary" />
        <span className="text-sm font-semibold">Performance</span>
        <span className="ml-auto flex items-center gap-1.5 text-xs">
          {confirming ? (
            <>
              <span className="text-loss">Reset history?</span>
              <button type="button" onClick={() => void reset()} className="rounded px-1.5 py-0.5 text-loss hover:bg-loss/10">
                Yes
              </button>
              <button type="button" onClick={() => setConfirming(false)} className="rounded px-1.5 py-0.5 hover:bg-muted">
                No
              </button>
            </>
          ) : (
            closed > 0 && (
              <button
                type="button"
                title="Reset trade history"
                disabled={resetting}
                onClick={() => setConfirming(true)}
                className="flex items-center gap-1 rounded px-1.5 py-0.5 text-muted-foreground hover:bg-muted disabled:opacity-60"
              >
                <RotateCcw className={cn("h-3 w-3", resetting && "animate-spin")} />
                Reset
              </button>
            )
          )}
        </span>
      </div>
      <MarketChoice />
      {resetError && <CommandError error={resetError} className="mt-1" />}
      <CommandError error={analytics.data.error} className="mt-1" />
      <div className="mt-2 grid grid-cols-2 gap-2">
        <StatTile
          icon={BarChart3}
          caption="Total Trades"
          value={String(closed + open)}
          sub={open > 0 ? `${open} open` : undefined}
          subColour="text-accent-cyan"
        />
        <StatTile
          icon={Trophy}
          caption="Win Rate"
          value={winRate === undefined ? "--" : `${winRate.toFixed(1)}%`}
          colour={winRate === undefined ? undefined : winRate >= 50 ? "text-profit" : winRate > 0 ? "text-loss" : undefined}
        />
        <StatTile
          icon={TrendingUp}
          caption="Net P/L"
          value={net === undefined ? "--" : `$${net.toFixed(2)}`}
          colour={(net ?? 0) >= 0 ? "text-profit" : "text-loss"}
          sub={split && `R: $${split.realized.toFixed(2)} | U: $${split.unrealized.toFixed(2)}`}
          subColour={(split?.unrealized ?? 0) >= 0 ? "text-profit" : "text-loss"}
        />
        <StatTile
          icon={Scale}
          caption="Profit Factor"
          value={pf === undefined ? "--" : pf.toFixed(2)}
          colour={
            pf === undefined ? undefined : pf >= 1.5 ? "text-profit" : pf >= 1 ? "text-warning" : pf > 0 ? "text-loss" : undefined
          }
        />
      </div>
    </div>
  );
}
