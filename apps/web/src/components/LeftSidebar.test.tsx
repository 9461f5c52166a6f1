import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { type Answers, answerFrom, renderWithClient } from "@/testing/fakeCore";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";
import { CommissionCard } from "./CommissionCard";
import { LeftSidebar } from "./LeftSidebar";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const calls = (command: string) => vi.mocked(invoke).mock.calls.filter(([c]) => c === command);
const perf = () => within(screen.getByTestId("performance-card"));
const tiles = () => perf().getAllByTestId("perf-tile").map((t) => t.textContent);

function mount(answers: Answers) {
  answerFrom(vi.mocked(invoke), answers);
  return renderWithClient(
    <>
      <LeftSidebar />
      <CommissionCard />
    </>,
  );
}

beforeEach(() => {
  localStorage.clear();
  for (const level of ["log", "error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAgentStore.setState({ phase: "idle" });
  useConnectionStore.setState({ mt5Status: null, isConnecting: false, connectionError: null, triggerReconnect: null, wizardOpen: false });
  useSettingsStore.setState({ budget: { maxAmount: 1000, profitTarget: null, lossTarget: null }, leverage: 1, activeMarkets: ["commodities"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("AccountCard", () => {
  it("connected: the account and a Balance box, no Equity box", () => {
    useConnectionStore.setState({ mt5Status: { connected: true, account: 7001, balance: 25000.5, equity: null } });
    mount({});
    const card = within(screen.getByTestId("account-card"));
    expect(card.getByTestId("account-title").textContent).toBe("MT5 Connected");
    expect(card.getByTestId("account-number").textContent).toBe("Account #7001");
    expect(card.getByTestId("figure-balance").textContent).toBe("Balance$25,000.5");
    expect(card.queryByTestId("figure-equity")).toBeNull();
    expect(card.queryByRole("button", { name: "Reconnect" })).toBeNull();
  });

  it("connecting and connected: Reconnecting... with the balance and both dots", () => {
    useConnectionStore.setState({ mt5Status: { connected: true, account: 7001, balance: 10 }, isConnecting: true });
    mount({});
    const card = within(screen.getByTestId("account-card"));
    expect(card.getByTestId("account-title").textContent).toBe("Reconnecting...");
    expect(card.getByTestId("figure-balance")).toBeTruthy();
    expect(card.getByTestId("dot-connected")).toBeTruthy();
    expect(card.getByTestId("dot-connecting")).toBeTruthy();
  });

  it("disconnected: the watch's error, the failed status call's text, Reconnect and Setup", async () => {
    const reconnect = vi.fn();
    useConnectionStore.setState({ connectionError: 'MT5 is not connected. Click "Reconnect" or "Setup Connection".', triggerReconnect: reconnect });
    mount({ mt5_get_status: new Error("MT5 bridge is not running") });
    const card = within(screen.getByTestId("account-card"));
    expect(card.getByTestId("account-title").textContent).toBe("Disconnected");
    expect(card.getByTestId("connection-error").textContent).toBe('MT5 is not connected. Click "Reconnect" or "Setup Connection".');
    await waitFor(() => expect(card.getByTestId("command-error").textContent).toBe("MT5 bridge is not running"));
    fireEvent.click(card.getByRole("button", { name: "Reconnect" }));
    expect(reconnect).toHaveBeenCalledTimes(1);
    fireEvent.click(card.getByRole("button", { name: "Setup Connection" }));
    expect(useConnectionStore.getState().wizardOpen).toBe(true);
    act(() => useConnectionStore.setState({ isConnecting: true }));
    const waiting = card.getByRole("button", { name: "Waiting for EA..." });
    expect(waiting.hasAttribute("disabled")).toBe(true);
    expect(card.getByRole("button", { name: "Setup Connection" }).hasAttribute("disabled")).toBe(true);
  });
});

describe("the balance", () => {
  const LOCKED = new Error("Failed to get account info: Timeout waiting for EA response");
  const account = (balance: number) => ({ login: 7001, server: "Demo", balance, equity: balance - 3, currency: "USD" });
  const shown = () => [
    screen.queryByTestId("figure-balance")?.textContent ?? null,
    /Balance(\$[\d,.]+)$/.exec(screen.getByTestId("trades-summary").textContent ?? "")?.[1] ?? null,
  ];

  // The status's balance is the one sent at registration: 10,000 throughout.
  // Each row: the account's answers, one per 3 s poll, and what the card and the list show after each.
  it.each([
    ["follows the account's answers", [account(9893), account(9850.25)], ["$9,893", "$9,850.25"]],
    ["a refused answer keeps the last balance", [account(9893), LOCKED, account(9901.5)], ["$9,893", "$9,893", "$9,901.5"]],
    ["refused from the first: the status's balance", [LOCKED, account(9893)], ["$10,000", "$9,893"]],
  ])("%s", async (_name, answers, balances) => {
    vi.useFakeTimers({ now: new Date("2025-01-15T12:00:00Z") });
    useConnectionStore.setState({ mt5Status: { connected: true, account: 7001, balance: 10000 } });
    const queue = [...answers];
    mount({
      mt5_get_account: () => queue.shift(),
      mt5_get_status: { connected: true, account: 7001, balance: 10000 },
      trades_get_open: { trades: [{ trade_id: "t1", symbol: "XAUUSD", profit_loss: -0.42 }] },
    });
    const seen: string[] = [];
    // Looks 100 ms after each poll, once its answer has reached the views.
    await act(() => vi.advanceTimersByTimeAsync(100));
    for (const _ of balances) {
      const [card, list] = shown();
      expect(list).toBe(card?.replace("Balance", ""));
      seen.push(card!.replace("Balance", ""));
      await act(() => vi.advanceTimersByTimeAsync(3000));
    }
    expect(seen).toEqual(balances);
    expect(calls("mt5_get_account")).toHaveLength(balances.length + 1);
  });

  it("not asked while the link is down", async () => {
    vi.useFakeTimers({ now: new Date("2025-01-15T12:00:00Z") });
    mount({ mt5_get_account: account(9893) });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(calls("mt5_get_account")).toEqual([]);
  });
});

describe("Budget", () => {
  const open = () => fireEvent.click(screen.getByRole("button", { name: /Budget/ }));

  it("leverage 25: highlighted, the note with 25 twice, a yellow badge, no Saved", () => {
    mount({});
    open();
    fireEvent.click(screen.getByRole("button", { name: "25x" }));
    expect(useSettingsStore.getState().leverage).toBe(25);
    expect(screen.getByRole("button", { name: "25x" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("leverage-note").textContent).toBe("25x leverage — lot size multiplied by 25");
    expect(screen.getByTestId("leverage-badge").textContent).toBe("25x");
    expect(screen.getByTestId("leverage-badge").className).toContain("text-warning");
    expect(screen.queryByTestId("saved-badge")).toBeNull();
  });

  it("cleared fields: the budget stores 0, the profit target null and reads Off", () => {
    useSettingsStore.setState({ budget: { maxAmount: 1000, profitTarget: 50, lossTarget: null } });
    mount({});
    open();
    fireEvent.change(screen.getByLabelText("Maximum Budget"), { target: { value: "500" } });
    expect(useSettingsStore.getState().budget.maxAmount).toBe(500);
    expect(screen.getByTestId("budget-badge").textContent).toBe("1x$500");
    fireEvent.change(screen.getByLabelText("Maximum Budget"), { target: { value: "" } });
    expect(useSettingsStore.getState().budget.maxAmount).toBe(0);
    const target = screen.getByLabelText("Profit Target") as HTMLInputElement;
    fireEvent.change(target, { target: { value: "" } });
    expect(useSettingsStore.getState().budget.profitTarget).toBeNull();
    expect([target.value, target.placeholder]).toEqual(["", "Off"]);
    expect(JSON.parse(localStorage.getItem("kavrix-config")!).budget).toEqual({ maxAmount: 0, profitTarget: null, lossTarget: null });
  });

  it("two edits within a second: Saved until 1.5 s after the second", async () => {
    vi.useFakeTimers();
    mount({});
    open();
    const field = screen.getByLabelText("Maximum Budget");
    fireEvent.change(field, { target: { value: "600" } });
    await act(() => vi.advanceTimersByTimeAsync(900));
    fireEvent.change(field, { target: { value: "700" } });
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(screen.queryByTestId("saved-badge")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByTestId("saved-badge")).toBeNull();
  });
});

describe("PerformanceCard", () => {
  it("nothing before the first answer", () => {
    mount({ analytics_overall: () => new Promise(() => {}) });
    expect(screen.queryByTestId("performance-card")).toBeNull();
  });

  it("no closed trades, two open: 2 with 2 open, --, dollars, --, no Reset; the market filter sent", async () => {
    mount({ analytics_overall: { total_trades: 0, open_trades: 2, win_rate: 0, net_profit: -3.5, profit_factor: 0 } });
    await waitFor(() => expect(screen.queryByTestId("performance-card")).not.toBeNull());
    expect(tiles()).toEqual(["Total Trades22 open", "Win Rate--", "Net P/L$-3.50", "Profit Factor--"]);
    expect(perf().queryByRole("button", { name: "Reset" })).toBeNull();
    expect(calls("analytics_overall").map(([, a]) => a)).toEqual([{ symbolFilter: "XAU*,XAG*" }]);
  });

  it.each([
    ["four trades all won", { total_trades: 4, win_rate: 100, net_profit: 40, profit_factor: null }, ["Total Trades4", "Win Rate100.0%", "Net P/L$40.00", "Profit Factor--"]],
    ["open and closed: the split", { total_trades: 2, open_trades: 1, win_rate: 50, net_profit: 5, realized_pl: 8, unrealized_pl: -3, profit_factor: 1.2 },
      ["Total Trades31 open", "Win Rate50.0%", "Net P/L$5.00R: $8.00 | U: $-3.00", "Profit Factor1.20"]],
  ])("%s", async (_, answer, shown) => {
    mount({ analytics_overall: answer });
    await waitFor(() => expect(screen.queryByTestId("performance-card")).not.toBeNull());
    expect(tiles()).toEqual(shown);
  });

  it.each([
    ["both, Gold off: forex alone", ["commodities", "forex"], "Gold", ["forex"], "!XAU*,!XAG*"],
    ["both, Forex off: gold alone", ["commodities", "forex"], "Forex", ["commodities"], "XAU*,XAG*"],
    ["gold alone, Forex on: every market", ["commodities"], "Forex", ["commodities", "forex"], null],
    ["gold alone, Gold off: the only market stays", ["commodities"], "Gold", ["commodities"], "XAU*,XAG*"],
  ])("market choice %s", async (_name, before, label, after, filter) => {
    useSettingsStore.setState({ activeMarkets: before });
    // Each market's own count; the second answer is held back a moment.
    const count = (f: string | null) => ({ "XAU*,XAG*": 1, "!XAU*,!XAG*": 3 })[f ?? ""] ?? 4;
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    mount({
      analytics_overall: async ({ symbolFilter }: { symbolFilter: string | null }) => {
        if (calls("analytics_overall").length > 1) await held;
        return { total_trades: count(symbolFilter), win_rate: 50, net_profit: 1 };
      },
    });
    await screen.findByTestId("performance-card");
    const pressed = () =>
      within(perf().getByTestId("market-choice")).getAllByRole("button").map((b) => `${b.textContent} ${b.getAttribute("aria-pressed")}`);
    fireEvent.click(within(perf().getByTestId("market-choice")).getByRole("button", { name: label }));
    expect(useSettingsStore.getState().activeMarkets).toEqual(after);
    expect(pressed()).toEqual([`Gold ${after.includes("commodities")}`, `Forex ${after.includes("forex")}`]);
    // The card and its choice stay while the chosen markets' figures come.
    expect(screen.queryByTestId("performance-card")).not.toBeNull();
    release();
    await waitFor(() => expect(tiles()[0]).toBe(`Total Trades${count(filter)}`));
    expect(calls("analytics_overall").at(-1)?.[1]).toEqual({ symbolFilter: filter });
  });

  it("a refused call: 0 and -- with the refusal under the title", async () => {
    mount({});
    await waitFor(() => expect(screen.queryByTestId("performance-card")).not.toBeNull());
    expect(tiles()).toEqual(["Total Trades0", "Win Rate--", "Net P/L--", "Profit Factor--"]);
    expect(perf().getByTestId("command-error").textContent).toBe("analytics_overall is not available in this build");
  });

  it("reset: confirmed, then the analytics and the commission are asked again; a failure stays until the next attempt", async () => {
    let outcome: unknown = new Error("Failed to reset trades: database is locked");
    mount({
      analytics_overall: { total_trades: 3, win_rate: 66.7, net_profit: 10, profit_factor: 2 },
      trades_reset_history: () => outcome,
      commission_get_balance: { total_profit: 10, total_commission: 1 },
    });
    await screen.findByTestId("performance-card");
    const reset = await perf().findByRole("button", { name: "Reset" });
    fireEvent.click(reset);
    expect(perf().getByText("Reset history?")).toBeTruthy();
    fireEvent.click(perf().getByRole("button", { name: "No" }));
    expect(calls("trades_reset_history")).toHaveLength(0);

    fireEvent.click(perf().getByRole("button", { name: "Reset" }));
    fireEvent.click(perf().getByRole("button", { name: "Yes" }));
    await waitFor(() => expect(perf().queryByTestId("command-error")?.textContent).toBe("Failed to reset trades: database is locked"));
    expect(perf().getByRole("button", { name: "Reset" })).toBeTruthy();

    outcome = { deleted: 3, snapshotted_profit: 10, snapshotted_commission: 1 };
    const before = { analytics: calls("analytics_overall").length, commission: calls("commission_get_balance").length };
    fireEvent.click(perf().getByRole("button", { name: "Reset" }));
    fireEvent.click(perf().getByRole("button", { name: "Yes" }));
    await waitFor(() => expect(calls("commission_get_balance").length).toBe(before.commission + 1));
    await waitFor(() => expect(calls("analytics_overall").length).toBe(before.analytics + 1));
    expect(perf().queryByTestId("command-error")).toBeNull();
  });
});
