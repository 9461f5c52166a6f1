import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, Coins } from "lucide-react";
import { CommandError } from "@/components/ui/command-error";
import { dollars, num } from "@/lib/format";
import { commissionQuery } from "@/lib/queries";
import { cn } from "@/lib/utils";

const POLL_MS = 15_000;

type Balance = { total_profit?: number; total_commission?: number; ledger_profit?: number; current_profit?: number };

function Row({ label, value, className }: { label: string; value: number; className?: string }) {
  return (
    <div data-testid="commission-row" className={cn("flex justify-between", className)}>
      <span className="text-muted-foreground">{label}</span>
      <span className="font-mono">{dollars(value)}</span>
    </div>
  );
}

// The profit the commission is charged on and the commission due.
export function CommissionCard() {
  const query = useQuery({ ...commissionQuery, refetchInterval: POLL_MS });
  const balance = (query.data?.data ?? {}) as Balance;
  const profit = num(balance.total_profit);
  const due = num(balance.total_commission);
  const ledger = num(balance.ledger_profit);
  return (
    <div data-testid="commission-card" className="space-y-2">
      <div className="flex items-center gap-1.5 text-xs font-semibold uppercase tracking-wider text-muted-foreground">
        <Coins className="h-3.5 w-3.5" />
        Commission (10%)
      </div>
      <CommandError error={query.data?.error} />
      <div className="space-y-1 rounded-lg border border-border bg-card p-3 text-xs">
        <div className="flex justify-between">
          <span className="text-muted-foreground">Net Profit</span>
          <span data-testid="commission-profit" className={cn("font-mono", profit >= 0 ? "text-profit" : "text-loss")}>
            {dollars(profit)}
          </span>
        </div>
        {ledger !== 0 && (
          <div className="space-y-0.5 pl-3 text-[11px]">
            <Row label="Previous periods" value={ledger} />
            <Row label="Current period" value={num(balance.current_profit)} />
          </div>
        )}
        <div className="flex justify-between border-t border-border pt-1">
          <span className="text-muted-foreground">Commission Due</span>
          <span data-testid="commission-due" className="font-mono text-warning">{dollars(due)}</span>
        </div>
      </div>
      {due > 0 && (
        <div data-testid="commission-notice" className="flex items-center gap-1.5 rounded-md bg-warning/10 p-2 text-xs text-warning">
          <AlertTriangle className="h-3.5 w-3.5" />
          Commission payment pending.
        </div>
      )}
    </div>
  );
}
