// What a switch of trade mode does to the running bots, and the panel's texts
// about it.

import { type TradeModeCell, type TradeModeProfile, cellKey, profileCells } from "@/lib/tradeModes";

export type BundleDiff = {
  added: TradeModeCell[];
  dropped: TradeModeCell[];
  retained: TradeModeCell[];
  droppedSymbols: string[];
};

type StatusEntry = { bot_id?: unknown; running?: unknown };

// The ids of the bots running now.
export function runningSet(statusList: unknown): Set<string> {
  const ids = new Set<string>();
  if (!Array.isArray(statusList)) return ids;
  for (const entry of statusList as (StatusEntry | null)[]) {
    if (entry?.running === true && typeof entry.bot_id === "string" && entry.bot_id !== "") ids.add(entry.bot_id);
  }
  return ids;
}

// Only an id of symbol, strategy and timeframe is a cell; a bot started
// without a tag ("EURUSD:rsi") is none.
export function runningCells(running: Iterable<string>): TradeModeCell[] {
  const cells: TradeModeCell[] = [];
  for (const id of running) {
    const parts = id.split(":");
    if (parts.length === 3) cells.push({ pair: parts[0], strategy: parts[1], tf: parts[2] });
  }
  return cells;
}

export function bundleDiff(running: Iterable<string>, target: TradeModeCell[]): BundleDiff {
  const current = runningCells(running);
  const targetKeys = new Set(target.map(cellKey));
  const currentKeys = new Set(current.map(cellKey));
  const added = target.filter((c) => !currentKeys.has(cellKey(c)));
  const dropped = current.filter((c) => !targetKeys.has(cellKey(c)));
  const retained = current.filter((c) => targetKeys.has(cellKey(c)));
  const kept = new Set(retained.map((c) => c.pair));
  const droppedSymbols: string[] = [];
  for (const { pair } of dropped) {
    if (!kept.has(pair) && !droppedSymbols.includes(pair)) droppedSymbols.push(pair);
  }
  return { added, dropped, retained, droppedSymbols };
}

export type ProfileMatch = { matched: number; total: number };

export function profileMatch(profile: TradeModeProfile, scalpingMode: boolean, running: Set<string>): ProfileMatch {
  const cells = profileCells(profile, scalpingMode);
  return { matched: cells.filter((c) => running.has(cellKey(c))).length, total: cells.length };
}

// The pending profile, else the remembered one, else the first whose whole
// bundle runs, else Conservative.
export function activeProfile(
  pending: TradeModeProfile | null,
  last: TradeModeProfile | null,
  scalpingMode: boolean,
  running: Set<string>,
): TradeModeProfile {
  if (pending) return pending;
  if (last) return last;
  for (const profile of ["standard", "conservative"] as const) {
    const { matched, total } = profileMatch(profile, scalpingMode, running);
    if (matched > 0 && matched === total) return profile;
  }
  return "conservative";
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function switchSummary(droppedCells: number, openTrades: number, symbols: number): string {
  const positions =
    openTrades > 0 ? ` — ${plural(openTrades, "open position")} in MT5 across ${plural(symbols, "symbol")}` : "";
  return `${plural(droppedCells, "bot")} will be stopped${positions}.`;
}

export function flattenLine(symbols: string[]): string {
  const names = symbols.length > 0 ? symbols.join(", ") : "the dropped symbols";
  return `Flatten every position on ${names} immediately, then start the new profile.`;
}

export const profileTitle = (profile: TradeModeProfile) => profile.charAt(0).toUpperCase() + profile.slice(1);
