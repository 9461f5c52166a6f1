import { Clock, Moon } from "lucide-react";
import { useClock } from "@/hooks/useClock";
import { localTime } from "@/lib/format";
import { formatCountdown, nextMarketOpen, sessionList } from "@/lib/marketClock";

// The centre column while the forex market is closed for the weekend.
export function MarketClosedScreen() {
  const now = useClock(1000);
  const next = nextMarketOpen(now);
  return (
    <div data-testid="market-closed-screen" className="flex h-full flex-col items-center justify-center gap-6 p-6 text-center">
      <div className="flex h-20 w-20 items-center justify-center rounded-2xl bg-warning/10">
        <Moon className="h-10 w-10 text-warning" />
      </div>
      <div>
        <h2 className="text-2xl font-bold">Market Closed</h2>
        <p className="mt-2 text-sm text-muted-foreground">The forex market is closed for the weekend.</p>
        <p className="text-sm text-muted-foreground">Trading will resume when the market reopens.</p>
      </div>
      {next && (
        <div data-testid="opens-in" className="rounded-xl border border-border bg-card px-8 py-4">
          <div className="flex items-center justify-center gap-1.5 text-xs uppercase tracking-wider text-muted-foreground">
            <Clock className="h-3.5 w-3.5" />
            Opens in
          </div>
          <div data-testid="countdown" className="mt-1 font-mono text-3xl font-bold text-accent-cyan">
            {formatCountdown(next.getTime() - now.getTime())}
          </div>
          <div data-testid="opening-time" className="mt-1 text-xs text-muted-foreground">
            {`Sunday ${localTime(next, undefined, "short")}`}
          </div>
        </div>
      )}
      <div className="w-full max-w-xs rounded-xl border border-border bg-card p-4 text-left">
        <div className="mb-2 text-xs font-semibold uppercase tracking-wider text-muted-foreground">Trading Sessions</div>
        {sessionList(now).map((s) => (
          <div key={s.name} data-testid="session-row" className="flex justify-between py-1 text-sm">
            <span>{s.name}</span>
            <span className="text-loss">Closed</span>
          </div>
        ))}
      </div>
    </div>
  );
}
