import { describe, expect, it } from "vitest";
import {
  activeSessions,
  formatCountdown,
  isMarketOpen,
  nextMarketOpen,
  pairSessionStatus,
  sessionList,
} from "./marketClock";

// The week of Monday 14 December 2026 (UTC): Fri 18, Sat 19, Sun 20, Mon 21.
const at = (iso: string) => new Date(`${iso}Z`);

// One line per time: open, sessions, next opening, and the status of three symbols.
function describeAt(iso: string): string {
  const t = at(iso);
  const next = nextMarketOpen(t);
  const status = (symbol: string) => {
    const s = pairSessionStatus(symbol, t);
    return `${symbol} ${s.isOpen ? "open" : "closed"}${s.isOptimal ? " optimal" : ""} [${s.session}] ${s.note}`;
  };
  return [
    isMarketOpen(t) ? "open" : "closed",
    `sessions [${activeSessions(t.getUTCHours()).join(", ")}]`,
    `next ${next ? next.toISOString() : "-"}`,
    status("EURUSD"),
    status("AUDUSD"),
    status("BTCUSD"),
  ].join(" | ");
}

describe("market clock", () => {
  it.each([
    ["2026-12-18T20:59:59", "open | sessions [New York] | next - | EURUSD open optimal [New York] Best session for EURUSD | AUDUSD open [New York] AUDUSD less active in New York session | BTCUSD open optimal [New York] Best session for BTCUSD"],
    ["2026-12-18T21:00:00", "closed | sessions [] | next 2026-12-20T22:00:00.000Z | EURUSD closed [Closed] Forex market is closed (weekend) | AUDUSD closed [Closed] Forex market is closed (weekend) | BTCUSD closed [Closed] Forex market is closed (weekend)"],
    ["2026-12-19T12:00:30", "closed | sessions [London, New York, Overlap] | next 2026-12-20T22:00:00.000Z | EURUSD closed [Closed] Forex market is closed (weekend) | AUDUSD closed [Closed] Forex market is closed (weekend) | BTCUSD closed [Closed] Forex market is closed (weekend)"],
    ["2026-12-20T21:59:59", "closed | sessions [] | next 2026-12-20T22:00:00.000Z | EURUSD closed [Closed] Forex market is closed (weekend) | AUDUSD closed [Closed] Forex market is closed (weekend) | BTCUSD closed [Closed] Forex market is closed (weekend)"],
    ["2026-12-20T22:00:00", "open | sessions [Asian] | next - | EURUSD open [Asian] EURUSD less active in Asian session | AUDUSD open optimal [Asian] Best session for AUDUSD | BTCUSD open [Asian] BTCUSD less active in Asian session"],
    ["2026-12-21T21:30:00", "open | sessions [] | next - | EURUSD open [Off-hours] Low liquidity — wider spreads | AUDUSD open [Off-hours] Low liquidity — wider spreads | BTCUSD open [Off-hours] Low liquidity — wider spreads"],
    ["2026-12-21T13:00:00", "open | sessions [London, New York, Overlap] | next - | EURUSD open optimal [London, Overlap, New York] Best session for EURUSD | AUDUSD open optimal [Overlap] Best session for AUDUSD | BTCUSD open optimal [London, Overlap, New York] Best session for BTCUSD"],
    ["2026-12-21T03:00:00", "open | sessions [Asian] | next - | EURUSD open [Asian] EURUSD less active in Asian session | AUDUSD open optimal [Asian] Best session for AUDUSD | BTCUSD open [Asian] BTCUSD less active in Asian session"],
    ["2026-12-21T07:00:00", "open | sessions [London] | next - | EURUSD open optimal [London] Best session for EURUSD | AUDUSD open [London] AUDUSD less active in London session | BTCUSD open optimal [London] Best session for BTCUSD"],
  ])("%s", (iso, expected) => {
    expect(describeAt(iso)).toBe(expected);
  });

  it.each([
    ["Fri 21:00:00 until the opening", at("2026-12-18T21:00:00"), "49h 0m 0s"],
    ["Sat 12:00:30 until the opening", at("2026-12-19T12:00:30"), "33h 59m 30s"],
    ["Sun 21:59:59 until the opening", at("2026-12-20T21:59:59"), "1s"],
  ])("%s", (_name, t, expected) => {
    expect(formatCountdown(nextMarketOpen(t)!.getTime() - t.getTime())).toBe(expected);
  });

  it.each([
    [3_600_000, "1h 0m 0s"],
    [59_999, "59s"],
    [60_000, "1m 0s"],
    [7_509_000, "2h 5m 9s"],
    [309_000, "5m 9s"],
    [999, "0s"],
    [0, "Opening now..."],
    [-5, "Opening now..."],
  ])("countdown of %d ms", (ms, expected) => {
    expect(formatCountdown(ms)).toBe(expected);
  });

  it("lists the three sessions with their pairs", () => {
    expect(sessionList(at("2026-12-21T13:00:00"))).toEqual([
      { name: "Asian (Sydney/Tokyo)", open: false, pairs: ["USDJPY", "AUDUSD", "NZDUSD", "EURJPY"] },
      { name: "London", open: true, pairs: ["EURUSD", "GBPUSD", "EURGBP", "GBPJPY", "XAUUSD"] },
      { name: "New York", open: true, pairs: ["EURUSD", "USDCAD", "GBPUSD", "XAUUSD"] },
    ]);
    expect(sessionList(at("2026-12-19T13:00:00")).map((s) => s.open)).toEqual([false, false, false]);
  });
});
