import { Scale, Shield, Target } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { formatPrice, type OpenTrade, riskReward, strategyLabel } from "@/lib/trades";
import { cn } from "@/lib/utils";

// A label at the left, its value at the right.
export function Line({ label, icon, children }: { label: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <div data-testid="detail-line" className="flex items-center justify-between gap-2">
      <span className="flex items-center gap-1 text-muted-foreground">
        {icon}
        {label}
      </span>
      {children}
    </div>
  );
}

const entryClock = (time: string | undefined) =>
  time ? new Date(time).toLocaleTimeString("en-US", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }) : "";

// The expanded part of an open trade: strategy, prices, stops and their risk and reward.
export function TradeDetail({ trade, isProfit }: { trade: OpenTrade; isProfit: boolean }) {
  const inner = useRef<HTMLDivElement>(null);
  // Painted closed first, then grown to its measured height; measured again
  // whenever its content changes size (fonts arriving, a line appearing), so
  // nothing stays cut off below an early measurement.
  const [height, setHeight] = useState<number | undefined>(0);
  useEffect(() => {
    const el = inner.current;
    const measure = () => setHeight(el?.scrollHeight || undefined);
    const frame = requestAnimationFrame(measure);
    const observer = typeof ResizeObserver === "undefined" || !el ? undefined : new ResizeObserver(measure);
    if (observer && el) observer.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, []);

  const symbol = trade.symbol ?? "";
  const price = (p: number) => formatPrice(p, symbol);
  const tops = trade.top_strategies ?? [];
  const rr = riskReward(trade);
  const hasSl = typeof trade.stop_loss === "number";
  const hasTp = typeof trade.take_profit === "number";
  const ratio = rr ? Number(rr.rr) : 0;

  return (
    <div
      data-testid="trade-detail"
      style={{ height }}
      className="mt-2 overflow-hidden transition-[height] duration-200"
    >
      <div ref={inner} className="space-y-1 border-t border-border pt-2 text-[11px]">
        <Line label="Strategy">
          <span className="font-semibold">{strategyLabel(trade.strategy ?? "")}</span>
        </Line>
        {tops.length > 0 && (
          <Line label="Ensemble">
            <span className="text-muted-foreground">{`+${tops.length} strategies`}</span>
          </Line>
        )}
        <Line label="Entry">
          <span className="font-mono">{price(trade.entry_price ?? 0)}</span>
        </Line>
        {typeof trade.current_price === "number" && (
          <Line label="Current">
            <span className={cn("font-mono", isProfit ? "text-profit" : "text-loss")}>{price(trade.current_price)}</span>
          </Line>
        )}
        {(hasSl || hasTp) && (
          <div className="space-y-1 border-t border-border pt-1">
            {hasSl && (
              <Line label="Stop Loss" icon={<Shield className="h-3 w-3" />}>
                <span className="font-mono text-loss">{price(trade.stop_loss!)}</span>
              </Line>
            )}
            {hasTp && (
              <Line label="Take Profit" icon={<Target className="h-3 w-3" />}>
                <span className="font-mono text-profit">{price(trade.take_profit!)}</span>
              </Line>
            )}
            {rr && (
              <>
                <Line label="Risk : Reward" icon={<Scale className="h-3 w-3" />}>
                  <span
                    data-testid="rr"
                    className={cn("font-mono", ratio >= 1.5 ? "text-profit" : ratio >= 1 ? "text-warning" : "text-loss")}
                  >
                    {`1 : ${rr.rr}`}
                  </span>
                </Line>
                <Line label="Risk">
                  <span data-testid="risk" className="font-mono text-loss">{`${rr.riskPips} pips · $${rr.riskDollars.toFixed(2)}`}</span>
                </Line>
                <Line label="Reward">
                  <span data-testid="reward" className="font-mono text-profit">
                    {`${rr.rewardPips} pips · $${rr.rewardDollars.toFixed(2)}`}
                  </span>
                </Line>
              </>
            )}
          </div>
        )}
        <div className="flex items-center gap-2 border-t border-border pt-1 text-muted-foreground">
          <span>{`${trade.lot_size ?? 0} lot`}</span>
          {trade.source && (
            <span
              className={cn(
                "rounded px-1 text-[9px] uppercase",
                trade.source === "auto" ? "bg-primary/20 text-primary" : "bg-accent-cyan/20 text-accent-cyan",
              )}
            >
              {trade.source}
            </span>
          )}
          <span className="ml-auto">{entryClock(trade.entry_time)}</span>
        </div>
        {trade.signal_reason && <p className="truncate text-[10px] text-muted-foreground/70">{trade.signal_reason}</p>}
      </div>
    </div>
  );
}
