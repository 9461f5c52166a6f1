import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { type Answers, answerFrom, renderWithClient } from "@/testing/fakeCore";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";
import { HeaderBar } from "./HeaderBar";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const WEDNESDAY = new Date("2025-01-15T12:00:00Z");
const trades = (n: number) => ({ trades: Array.from({ length: n }, (_, i) => ({ trade_id: i, symbol: "XAUUSD" })) });
const text = (id: string) => screen.getByTestId(id).textContent;
const toggles = { left: vi.fn(), right: vi.fn() };

function mount(answers: Answers) {
  answerFrom(vi.mocked(invoke), answers);
  return renderWithClient(<HeaderBar onToggleLeftSidebar={toggles.left} onToggleRightSidebar={toggles.right} />);
}
const calls = (command: string) => vi.mocked(invoke).mock.calls.filter(([c]) => c === command);

beforeEach(() => {
  for (const level of ["error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAgentStore.setState({ phase: "idle", marketClosed: false, calendarEvents: [] });
  useConnectionStore.setState({ mt5Status: null, wizardOpen: false });
  useSettingsStore.setState({ news: { ...useSettingsStore.getState().news, enabled: true } });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it.each([
  [-12.5, "-$12.50", "text-loss"],
  [0, "+$0.00", "text-profit"],
  [3.456, "+$3.46", "text-profit"],
])("net %s reads %s", async (net_profit, shown, colour) => {
  mount({ analytics_overall: { total_trades: 1, net_profit } });
  await waitFor(() => expect(text("header-net")).toBe(shown));
  expect(screen.getByTestId("header-net").className).toContain(colour);
});

it("7 closed trades and 3 open: 10 and (3 open), glowing; the analytics without a filter", async () => {
  mount({ analytics_overall: { total_trades: 7, net_profit: 1 }, trades_get_open: trades(3) });
  await waitFor(() => expect(text("header-trades")).toBe("Trades10(3 open)"));
  expect(screen.getByTestId("header-trades").className).toContain("shadow-profit");
  expect(calls("analytics_overall").map(([, args]) => args)).toEqual([{ symbolFilter: null }]);
});

it("every command refused: 0 trades and +$0.00", async () => {
  mount({});
  await waitFor(() => expect(calls("analytics_overall")).toHaveLength(1));
  await waitFor(() => expect(text("header-net")).toBe("+$0.00"));
  expect(text("header-trades")).toBe("Trades0");
});

it.each([
  ["news filter off", false, [{ impact: "high" }], null],
  ["only other impacts", true, [{ impact: "none" }, { impact: "High" }], null],
  ["counts by impact", true, [{ impact: "high" }, { impact: "low" }, { impact: "high" }, { impact: "x" }], "News21"],
])("news chip: %s", (_, enabled, events, chip) => {
  useSettingsStore.setState({ news: { ...useSettingsStore.getState().news, enabled } });
  useAgentStore.setState({ calendarEvents: events });
  mount({});
  expect(screen.queryByTestId("header-news")?.textContent ?? null).toBe(chip);
});

it("phase text and logo dot follow the phase; the setup button opens the wizard", () => {
  useAgentStore.setState({ phase: "scanning" });
  mount({});
  expect(text("header-phase")).toBe("Scanning for opportunities...");
  expect(screen.queryByTestId("logo-dot")).not.toBeNull();
  act(() => useAgentStore.setState({ phase: "paused" }));
  expect(text("header-phase")).toBe("Paused");
  expect(screen.queryByTestId("logo-dot")).toBeNull();
  fireEvent.click(screen.getByTitle("Setup / EA Install"));
  expect(useConnectionStore.getState().wizardOpen).toBe(true);
  expect(screen.getByTestId("connection-badge").textContent).toBe("Offline");
  act(() => useConnectionStore.setState({ mt5Status: { connected: true } }));
  expect(screen.getByTestId("connection-badge").textContent).toBe("Live");
});

it("trading: open trades polled every 5 s; with the market closed: no poll, no dot, a countdown that ticks", async () => {
  vi.useFakeTimers({ now: WEDNESDAY });
  useAgentStore.setState({ phase: "trading" });
  mount({ trades_get_open: trades(0), analytics_overall: {} });
  await act(() => vi.advanceTimersByTimeAsync(10_000));
  expect(calls("trades_get_open")).toHaveLength(3);

  act(() => useAgentStore.setState({ marketClosed: true }));
  vi.mocked(invoke).mockClear();
  await act(() => vi.advanceTimersByTimeAsync(30_000));
  expect(calls("trades_get_open")).toHaveLength(0);
  expect(calls("analytics_overall")).toHaveLength(0);
  expect(screen.queryByTestId("logo-dot")).toBeNull();

  vi.setSystemTime(new Date("2025-01-18T12:00:30Z"));
  await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(text("header-phase")).toBe("Market Closed33h 59m 29s");
  await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(text("header-countdown")).toBe("33h 59m 28s");
});
