import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import type { OpenTrade } from "@/lib/trades";
import { type Answers, answerFrom, renderWithClient } from "@/testing/fakeCore";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";
import { ActiveTradesList } from "./ActiveTradesList";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const EURUSD: OpenTrade = {
  trade_id: "t1", symbol: "EURUSD", order_type: "buy", lot_size: 0.1, entry_price: 1.1, stop_loss: 1.098, take_profit: 1.103,
  profit_loss: 4, strategy: "canonical_rsi_wave", timeframe: "5m", current_price: 1.10040, entry_time: "2025-01-15T12:34:00Z",
};
const USDJPY: OpenTrade = {
  trade_id: "t2", symbol: "USDJPY", order_type: "sell", lot_size: 1, entry_price: 150, stop_loss: 149.5, take_profit: 150.5,
  profit_loss: -2, strategy: "combined-x", top_strategies: ["rsi", "macd"],
};

function mount(answers: Answers) {
  answerFrom(vi.mocked(invoke), answers);
  const { client } = renderWithClient(<ActiveTradesList />);
  // The next answer, as the poll or another view would fetch it.
  return () => act(() => client.refetchQueries({ queryKey: ["openTrades"] }));
}
const cards = () => screen.getAllByTestId("trade-card");
const text = (id: string) => screen.getByTestId(id).textContent;

beforeEach(() => {
  for (const level of ["error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAgentStore.setState({ phase: "idle" });
  useSettingsStore.setState({ budget: { maxAmount: 1000, profitTarget: null, lossTarget: null } });
  useConnectionStore.setState({ mt5Status: { connected: true, balance: 25000.5 } });
});
afterEach(cleanup);

it("two trades: risk against the budget, and each one's detail", async () => {
  mount({ trades_get_open: { trades: [EURUSD, USDJPY], count: 2 } });
  await waitFor(() => expect(cards()).toHaveLength(2));
  expect(text("trades-count")).toBe("2");
  expect(text("risk-used")).toBe("$350.00 / $1000");
  expect(text("available")).toBe("$650.00");
  expect(screen.getByTestId("available").className).toContain("text-profit");
  expect(screen.getByTestId("risk-bar").style.width).toBe("35%");
  expect(text("summary-total")).toBe("+2.00");
  expect(screen.getByTestId("trades-summary").textContent).toContain("Balance$25,000.5");
  expect(screen.getAllByTestId("trade-subline").map((s) => s.textContent)).toEqual([
    "5M · RSI-Wave (Canonical)",
    "Multi-Factor AI Analysis +2",
  ]);

  fireEvent.click(cards()[0]);
  const first = within(screen.getByTestId("trade-detail"));
  expect([first.getByTestId("risk").textContent, first.getByTestId("reward").textContent]).toEqual([
    "20 pips · $20.00",
    "30 pips · $30.00",
  ]);
  expect(first.getByTestId("rr").textContent).toBe("1 : 1.50");
  expect(first.getByTestId("rr").className).toContain("text-profit");
  const lines = first.getAllByTestId("detail-line").map((l) => l.textContent);
  expect(lines.slice(0, 5)).toEqual(["StrategyRSI-Wave (Canonical)", "Entry1.10000", "Current1.10040", "Stop Loss1.09800", "Take Profit1.10300"]);

  // Expanding the other collapses the first.
  fireEvent.click(cards()[1]);
  expect(screen.getAllByTestId("trade-detail")).toHaveLength(1);
  const second = within(screen.getByTestId("trade-detail"));
  expect([second.getByTestId("risk").textContent, second.getByTestId("reward").textContent]).toEqual([
    "50 pips · $330.00",
    "50 pips · $330.00",
  ]);
  expect(second.getByTestId("rr").textContent).toBe("1 : 1.00");
  expect(second.getByTestId("rr").className).toContain("text-warning");
  expect(second.getByText("+2 strategies")).toBeTruthy();
  fireEvent.click(cards()[1]);
  expect(screen.queryByTestId("trade-detail")).toBeNull();
});

it("entry equal to its stop: no risk block and nothing in Risk Used; P/L 0 reads +0.00 in green", async () => {
  mount({ trades_get_open: { trades: [{ ...EURUSD, symbol: "XAUUSD", entry_price: 2000, stop_loss: 2000, take_profit: 2010, profit_loss: 0 }] } });
  await waitFor(() => expect(cards()).toHaveLength(1));
  expect(text("risk-used")).toBe("$0.00 / $1000");
  expect(text("trade-pl")).toBe("+0.00");
  expect(screen.getByTestId("trade-pl").className).toContain("text-profit");
  fireEvent.click(cards()[0]);
  expect(screen.getByText("Stop Loss")).toBeTruthy();
  expect(screen.queryByTestId("rr")).toBeNull();
});

it("a budget of 0: an empty bar and $0.00 available in red", async () => {
  useSettingsStore.setState({ budget: { maxAmount: 0, profitTarget: null, lossTarget: null } });
  mount({ trades_get_open: { trades: [EURUSD] } });
  await waitFor(() => expect(cards()).toHaveLength(1));
  expect(screen.getByTestId("risk-bar").style.width).toBe("0%");
  expect(text("available")).toBe("$0.00");
  expect(screen.getByTestId("available").className).toContain("text-loss");
});

it("the source filter, and back to All when its buttons go", async () => {
  let trades = [EURUSD, { ...USDJPY, source: "manual" }];
  const next = mount({ trades_get_open: () => ({ trades }) });
  await waitFor(() => expect(cards()).toHaveLength(2));
  fireEvent.click(screen.getByTitle("Manual trades"));
  expect(cards().map((c) => c.textContent?.slice(0, 6))).toEqual(["USDJPY"]);
  expect(text("trades-count")).toBe("1");

  trades = [EURUSD, { ...EURUSD, trade_id: "t3", source: "auto" }];
  await next();
  await waitFor(() => expect(screen.queryByTitle("Manual trades")).toBeNull());
  expect(cards()).toHaveLength(2);
  trades = [EURUSD, { ...USDJPY, source: "manual" }];
  await next();
  await waitFor(() => expect(screen.getByTitle("All trades").getAttribute("aria-pressed")).toBe("true"));
  expect(cards()).toHaveLength(2);
});

it("a refused call: No open trades, no summary, the refusal under the title; gone with a good answer", async () => {
  let answer: unknown = new Error("trades_get_open is not available in this build");
  const next = mount({ trades_get_open: () => answer });
  await waitFor(() => expect(screen.queryByTestId("command-error")?.textContent).toBe("trades_get_open is not available in this build"));
  expect(screen.getByText("No open trades")).toBeTruthy();
  expect(screen.queryByTestId("trades-summary")).toBeNull();
  answer = { trades: [EURUSD] };
  await next();
  await waitFor(() => expect(cards()).toHaveLength(1));
  expect(screen.queryByTestId("command-error")).toBeNull();
});

it("a refused answer after one listing a trade: the trade stays, with the refusal under the title", async () => {
  let answer: unknown = { trades: [EURUSD] };
  const next = mount({ trades_get_open: () => answer });
  await waitFor(() => expect(cards()).toHaveLength(1));
  answer = new Error("Database query failed: database is locked");
  await next();
  await waitFor(() => expect(screen.queryByTestId("command-error")?.textContent).toBe("Database query failed: database is locked"));
  expect(cards().map((c) => c.textContent?.slice(0, 6))).toEqual(["EURUSD"]);
  expect(text("summary-total")).toBe("+4.00");
});
