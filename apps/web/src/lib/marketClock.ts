// The forex week and its trading sessions, from the clock alone, in UTC.

export type SessionName = "Asian" | "London" | "New York" | "Overlap";

const DEFAULT_SESSIONS: SessionName[] = ["London", "Overlap", "New York"];

export const pairSessions: Record<string, SessionName[]> = {
  EURUSD: ["London", "Overlap", "New York"],
  GBPUSD: ["London", "Overlap", "New York"],
  USDJPY: ["Asian", "London", "Overlap", "New York"],
  AUDUSD: ["Asian", "Overlap"],
  USDCAD: ["London", "Overlap", "New York"],
  NZDUSD: ["Asian", "Overlap"],
  GBPJPY: ["London", "Overlap"],
  EURJPY: ["Asian", "London", "Overlap"],
  EURGBP: ["London", "Overlap"],
  XAUUSD: ["London", "Overlap", "New York"],
};

const FRIDAY = 5;
const SATURDAY = 6;
const SUNDAY = 0;
const WEEK_OPENS_HOUR = 22; // Sunday
const WEEK_CLOSES_HOUR = 21; // Friday

// The sessions active at a UTC hour; the hour 21 has none.
export function activeSessions(hour: number): SessionName[] {
  const sessions: SessionName[] = [];
  if (hour >= 22 || hour < 7) sessions.push("Asian");
  if (hour >= 7 && hour < 16) sessions.push("London");
  if (hour >= 12 && hour < 21) sessions.push("New York");
  if (hour >= 12 && hour < 16) sessions.push("Overlap");
  return sessions;
}

export function isMarketOpen(time: Date = new Date()): boolean {
  const day = time.getUTCDay();
  const hour = time.getUTCHours();
  if (day === SATURDAY) return false;
  if (day === SUNDAY && hour < WEEK_OPENS_HOUR) return false;
  if (day === FRIDAY && hour >= WEEK_CLOSES_HOUR) return false;
  return true;
}

export type SessionEntry = { name: string; open: boolean; pairs: string[] };

export function sessionList(time: Date = new Date()): SessionEntry[] {
  const open = isMarketOpen(time);
  const active = activeSessions(time.getUTCHours());
  return [
    { name: "Asian (Sydney/Tokyo)", open: open && active.includes("Asian"), pairs: ["USDJPY", "AUDUSD", "NZDUSD", "EURJPY"] },
    { name: "London", open: open && active.includes("London"), pairs: ["EURUSD", "GBPUSD", "EURGBP", "GBPJPY", "XAUUSD"] },
    { name: "New York", open: open && active.includes("New York"), pairs: ["EURUSD", "USDCAD", "GBPUSD", "XAUUSD"] },
  ];
}

export type PairSessionStatus = {
  symbol: string;
  isOpen: boolean;
  isOptimal: boolean;
  session: string;
  note: string;
};

export function pairSessionStatus(symbol: string, time: Date = new Date()): PairSessionStatus {
  if (!isMarketOpen(time)) {
    return { symbol, isOpen: false, isOptimal: false, session: "Closed", note: "Forex market is closed (weekend)" };
  }
  const active = activeSessions(time.getUTCHours());
  if (active.length === 0) {
    return { symbol, isOpen: true, isOptimal: false, session: "Off-hours", note: "Low liquidity — wider spreads" };
  }
  const matches = (pairSessions[symbol] ?? DEFAULT_SESSIONS).filter((s) => active.includes(s));
  const reference = active[active.length - 1];
  const isOptimal = matches.length > 0;
  return {
    symbol,
    isOpen: true,
    isOptimal,
    session: isOptimal ? matches.join(", ") : reference,
    note: isOptimal ? `Best session for ${symbol}` : `${symbol} less active in ${reference} session`,
  };
}

// Null while the market is open; otherwise the next Sunday 22:00 UTC.
export function nextMarketOpen(time: Date = new Date()): Date | null {
  if (isMarketOpen(time)) return null;
  const next = new Date(time.getTime());
  next.setUTCMinutes(0, 0, 0);
  const day = next.getUTCDay();
  if (day === FRIDAY) next.setUTCDate(next.getUTCDate() + 2);
  else if (day === SATURDAY) next.setUTCDate(next.getUTCDate() + 1);
  next.setUTCHours(WEEK_OPENS_HOUR);
  return next;
}

export function formatCountdown(ms: number): string {
  if (ms <= 0) return "Opening now...";
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  if (h > 0) return `${h}h ${m}m ${r}s`;
  if (m > 0) return `${m}m ${r}s`;
  return `${r}s`;
}
