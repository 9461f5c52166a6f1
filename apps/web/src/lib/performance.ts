// The trade statistics as the performance card and the status tiles show
// them, read once here so both say the same. A figure left undefined shows "--".

import { isNumber, num } from "@/lib/format";
import type { Analytics } from "@/lib/queries";

export type Performance = {
  closed: number;
  open: number;
  // A rate needs a closed trade.
  winRate: number | undefined;
  // Closed and open trades together; with none closed, the open trades' profit.
  net: number | undefined;
  // The realized and unrealized parts of the net, while a trade is open.
  split: { realized: number; unrealized: number } | undefined;
  profitFactor: number | undefined;
};

export function performanceOf(figures: Analytics): Performance {
  const closed = num(figures.total_trades);
  const open = num(figures.open_trades);
  const unrealized = figures.unrealized_pl;
  const net = closed === 0 && isNumber(unrealized) ? unrealized : num(figures.net_profit);
  const pf = figures.profit_factor;
  return {
    closed,
    open,
    winRate: closed > 0 ? num(figures.win_rate) : undefined,
    net: closed > 0 || open > 0 ? net : undefined,
    split: open > 0 && isNumber(unrealized) ? { realized: num(figures.realized_pl), unrealized } : undefined,
    profitFactor: closed > 0 && isNumber(pf) ? pf : undefined,
  };
}
