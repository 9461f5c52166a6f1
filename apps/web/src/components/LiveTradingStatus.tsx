import { useQuery } from "@tanstack/react-query";
import {
  Activity,
  DollarSign,
  Loader2,
  type LucideIcon,
  Pause,
  Search,
  TrendingUp,
  Trophy,
} from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { CommandError } from "@/components/ui/command-error";
import { useClock } from "@/hooks/useClock";
import { dollars } from "@/lib/format";
import {
  activeSessions,
  formatCountdown,
  isMarketOpen,
  nextMarketOpen,
  pairSessionStatus,
  sessionList,
} from "@/lib/marketClock";
import { performanceOf } from "@/lib/performance";
import { type Analytics, allBotStatusQuery, errorsOf, marketAnalyticsQuery, polledOpenTradesQuery } from "@/lib/queries";
import { type OpenTrade, profitOf, signed } from "@/lib/trades";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { marketFilter, useSettingsStore } from "@/stores/settings";

type Badge = { icon: LucideIcon; label: string; colour: string; spin?: boolean };

export const phaseBadges: Record<string, Badge> = {
  idle: { icon: Pause, label: "Idle", colour: "text-muted-foreground" },
  learning: { icon: Loader2, label: "Learning", colour: "text-learning", spin: true },
  analyzing: { icon: Search, label: "Analyzing", colour: "text-primary", spin: true },
  scanning: { icon: Search, label: "Scanning", colour: "text-accent-cyan" },
  trading: { icon: TrendingUp, label: "Trading", colour: "text-profit" },
  paused: { icon: Pause, label: "Paused", colour: "text-warning" },
};

export function sessionLabel(time: Date): { label: string; colour: string } {
  if (!isMarketOpen(time)) return { label: "Market Closed", colour: "text-loss" };
  const active = activeSessions(time.getUTCHours());
  if (active.includes("Overlap")) return { label: "Peak Hours (London-NY)", colour: "text-profit" };
  if (active.includes("London")) return { label: "London Session", colour: "text-profit" };
  if (active.includes("New York")) return { label: "New York Session", colour: "text-profit" };
  if (active.includes("Asian")) return { label: "Asian Session", colour: "text-accent-cyan" };
  return { label: "Off-hours", colour: "text-warning" };
}

const METALS = new Set(["GOLD", "SILVER"]);
export function isMetal(symbol: string): boolean {
  const s = symbol.toUpperCase();
  return s.startsWith("XAU") || s.startsWith("XAG") || METALS.has(s);
}

export function marketMatch(symbol: string, activeMarkets: readonly string[]): boolean {
  const commodities = activeMarkets.includes("commodities");
  const forex = activeMarkets.includes("forex");
  if (commodities && forex) return true;
  if (commodities) return isMetal(symbol);
  if (forex) return !isMetal(symbol);
  return false;
}

type BotEntry = { running?: unknown; symbol?: unknown; bot_id?: unknown; config?: { strategy?: unknown } | null };

// A single object is a one-entry list, nothing an empty one.
function botList(data: unknown): BotEntry[] {
  if (Array.isArray(data)) return data as BotEntry[];
  if (data === null || data === undefined) return [];
  return [data as BotEntry];
}

const glows = {
  green: "border-profit/40 shadow-[0_0_20px_-8px] shadow-profit",
  red: "border-loss/40 shadow-[0_0_20px_-8px] shadow-loss",
  cyan: "border-accent-cyan/40 shadow-[0_0_20px_-8px] shadow-accent-cyan",
};

function Tile({ glow, testId, children }: { glow?: keyof typeof glows; testId: string; children: ReactNode }) {
  return (
    <div data-testid={testId} data-glow={glow ?? "none"} className={cn("rounded-lg border border-border bg-card p-3", glow && glows[glow])}>
      {children}
    </div>
  );
}

type HeaderProps = { icon: LucideIcon; title: string; colour: string; titleColour?: string; spin?: boolean; right?: ReactNode };

function TileHeader({ icon: Icon, title, colour, titleColour = colour, spin, right }: HeaderProps) {
  return (
    <div className="flex items-center gap-1.5 text-xs">
      <Icon data-testid="tile-icon" data-spin={spin ?? false} className={cn("h-3.5 w-3.5", colour, spin && "animate-spin")} />
      <span className={cn("font-medium", titleColour)}>{title}</span>
      {right && <span className="ml-auto">{right}</span>}
    </div>
  );
}

// The strip of four tiles between the chart and the activity feed.
export function LiveTradingStatus() {
  const phase = useAgentStore((s) => s.phase);
  const autoTrade = useSettingsStore((s) => s.autoTrade);
  const activeMarkets = useSettingsStore((s) => s.activeMarkets);

  const [open, setOpen] = useState(() => isMarketOpen());
  const now = useClock(open ? 60_000 : 10_000);
  useEffect(() => setOpen(isMarketOpen(now)), [now]);

  const trading = phase === "trading";
  const active = phase !== "idle" && phase !== "paused";
  const analytics = useQuery({
    ...marketAnalyticsQuery(marketFilter(activeMarkets)),
    refetchInterval: trading ? 10_000 : active ? 30_000 : false,
  });
  const openTrades = useQuery(polledOpenTradesQuery(trading));
  const bots = useQuery({ ...allBotStatusQuery, refetchInterval: trading ? 5000 : active ? 15_000 : false });

  const matches = (symbol: unknown) => marketMatch(typeof symbol === "string" ? symbol : "", activeMarkets);
  const running = botList(bots.data?.data).filter((b) => b?.running === true && matches(b.symbol));
  const trades = ((openTrades.data?.data ?? []) as OpenTrade[]).filter((t) => matches(t.symbol));
  const errors = errorsOf(analytics.data?.error, openTrades.data?.error, bots.data?.error);

  return (
    <div data-testid="live-trading-status">
      <div className="grid grid-cols-2 gap-2 lg:grid-cols-4">
        <div className="col-span-2 lg:col-span-1">
          <BotsTile running={running} phase={phase} autoTrade={autoTrade} now={now} />
        </div>
        <OpenTradesTile trades={trades} />
        <WinRateTile figures={analytics.data?.data as Analytics | undefined} />
        <NetTile figures={analytics.data?.data as Analytics | undefined} />
      </div>
      {errors.map((e) => (
        <CommandError key={e} error={e} className="mt-1" />
      ))}
    </div>
  );
}

function BotsTile({ running, phase, autoTrade, now }: { running: BotEntry[]; phase: string; autoTrade: boolean; now: Date }) {
  if (running.length > 0) {
    return (
      <Tile testId="tile-bots" glow="green">
        <TileHeader icon={Activity} title="Live Trading" colour="text-profit" />
        <div className="mt-2 space-y-1">
          {running.map((bot) => {
            const symbol = typeof bot.symbol === "string" ? bot.symbol : "";
            const strategy = typeof bot.config?.strategy === "string" ? bot.config.strategy : undefined;
            const state = pairSessionStatus(symbol, now);
            const word = state.isOpen ? (state.isOptimal ? "Optimal" : "Open") : "Closed";
            return (
              <div
                key={typeof bot.bot_id === "string" ? bot.bot_id : `${symbol}:${strategy ?? "unknown"}`}
                data-testid="bot-line"
                className="flex items-center gap-1.5 text-xs"
              >
                <span className="h-1.5 w-1.5 rounded-full bg-profit" />
                <span className="font-mono">{symbol}</span>
                {strategy && <span className="truncate text-muted-foreground">{`· ${strategy}`}</span>}
                <span className={cn("ml-auto flex items-center gap-1", state.isOpen ? "text-profit" : "text-loss")}>
                  <span className={cn("h-1.5 w-1.5 rounded-full", state.isOpen ? "animate-pulse bg-profit" : "bg-loss")} />
                  {word}
                </span>
              </div>
            );
          })}
        </div>
      </Tile>
    );
  }
  const badge = phaseBadges[phase] ?? phaseBadges.idle;
  const session = sessionLabel(now);
  const next = nextMarketOpen(now);
  const openSessions = sessionList(now)
    .filter((s) => s.open)
    .map((s) => s.name.split(" (")[0]);
  const subLine = next
    ? `Opens in ${formatCountdown(next.getTime() - now.getTime())}`
    : openSessions.length > 0
      ? openSessions.join(" + ")
      : autoTrade
        ? "Auto-trade on"
        : "Waiting...";
  return (
    <Tile testId="tile-bots" glow={phase === "scanning" ? "cyan" : undefined}>
      <TileHeader icon={badge.icon} title={badge.label} colour={badge.colour} spin={badge.spin} />
      <div data-testid="session-label" className={cn("mt-2 text-lg font-bold", session.colour)}>
        {session.label}
      </div>
      <div data-testid="session-sub" className="text-xs text-muted-foreground">
        {subLine}
      </div>
    </Tile>
  );
}

function OpenTradesTile({ trades }: { trades: OpenTrade[] }) {
  const n = trades.length;
  if (n === 0) {
    return (
      <Tile testId="tile-open">
        <TileHeader icon={Activity} title="Open Trades" colour="text-muted-foreground" />
        <div className="mt-2 font-mono text-2xl text-muted-foreground">0</div>
        <div className="text-xs text-muted-foreground">No P/L</div>
      </Tile>
    );
  }
  const total = trades.reduce((sum, t) => sum + profitOf(t), 0);
  const winners = trades.filter((t) => profitOf(t) >= 0);
  const losers = trades.filter((t) => profitOf(t) < 0);
  const won = winners.reduce((sum, t) => sum + profitOf(t), 0);
  const lost = losers.reduce((sum, t) => sum + profitOf(t), 0);
  const colour = total >= 0 ? "text-profit" : "text-loss";
  const winShare = (winners.length / n) * 100;
  return (
    <Tile testId="tile-open" glow={total >= 0 ? "green" : "red"}>
      <TileHeader
        icon={Activity}
        title="Open Trades"
        colour={colour}
        right={<span data-testid="open-total" className={cn("font-mono", colour)}>{signed(total)}</span>}
      />
      <div className={cn("mt-2 font-mono text-2xl", colour)}>{n}</div>
      <div className="mt-1 flex h-1.5 overflow-hidden rounded-full bg-muted">
        {winShare > 0 && <div data-testid="bar-win" className="bg-profit" style={{ width: `${winShare}%` }} />}
        {winShare < 100 && <div data-testid="bar-loss" className="bg-loss" style={{ width: `${100 - winShare}%` }} />}
      </div>
      <div className="mt-1 flex justify-between text-[11px]">
        <span data-testid="winners" className="text-profit">{`${winners.length}W ${won > 0 ? `+${won.toFixed(2)}` : ""}`.trim()}</span>
        <span data-testid="losers" className="text-loss">{`${losers.length}L ${lost < 0 ? lost.toFixed(2) : ""}`.trim()}</span>
      </div>
    </Tile>
  );
}

// The win rate and net tiles read the figures as the performance card does.
function WinRateTile({ figures }: { figures: Analytics | undefined }) {
  const shown = figures && performanceOf(figures);
  const rate = shown?.winRate;
  const colour = rate === undefined ? "text-muted-foreground" : rate >= 50 ? "text-profit" : "text-loss";
  return (
    <Tile testId="tile-winrate">
      <TileHeader icon={Trophy} title="Win Rate" colour={colour} titleColour="text-muted-foreground" />
      <div data-testid="winrate-value" className={cn("mt-2 font-mono text-2xl", colour)}>
        {rate === undefined ? "--" : `${rate.toFixed(1)}%`}
      </div>
      <div data-testid="winrate-sub" className="text-xs text-muted-foreground">
        {shown ? `${shown.closed + shown.open} trades` : "No data"}
      </div>
    </Tile>
  );
}

function NetTile({ figures }: { figures: Analytics | undefined }) {
  const shown = figures && performanceOf(figures);
  const net = shown?.net;
  const colour = net === undefined || net >= 0 ? "text-profit" : "text-loss";
  const glow = net === undefined || net === 0 ? undefined : net > 0 ? "green" : "red";
  const pf = shown?.profitFactor;
  return (
    <Tile testId="tile-net" glow={glow}>
      <TileHeader icon={DollarSign} title="Net P/L" colour={colour} titleColour="text-muted-foreground" />
      <div data-testid="net-value" className={cn("mt-2 font-mono text-2xl", colour)}>
        {net === undefined ? "--" : dollars(net)}
      </div>
      <div data-testid="net-sub" className="text-xs text-muted-foreground">
        {shown ? `PF: ${pf === undefined ? "--" : pf.toFixed(2)}` : "No data"}
      </div>
    </Tile>
  );
}
