import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { resetAgentLoopMemory, useAgentLoop } from "@/hooks/useAgentLoop";
import { cellKey, profileCells } from "@/lib/tradeModes";
import { createQueryClient } from "@/queryClient";
import { type AgentState, useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";
import { TradeModePanel, droppedCloseLine } from "./TradeModePanel";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const invokeMock = vi.mocked(invoke);
let answers: Record<string, unknown>;
let lines: string[];
const calls = () => invokeMock.mock.calls.map(([command]) => command).filter((c) => c !== "bot_get_status");

const standardIds = profileCells("standard", false).map(cellKey);
const conservativeIds = profileCells("conservative", false).map(cellKey);
const status = (ids: string[]) => ({ bots: ids.map((bot_id) => ({ bot_id, symbol: bot_id.split(":")[0], running: true, config: {} })) });
const trade = (symbol: string) => ({ id: 1, symbol, order_type: "buy" });

const originalAdd = useAgentStore.getState().addMessage;

beforeEach(() => {
  for (const level of ["log", "error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  localStorage.clear();
  lines = [];
  useAgentStore.setState({
    phase: "idle",
    userStopped: false,
    feed: [],
    actions: null,
    addMessage: (m) => {
      lines.push(`${m.type}: ${m.message}`);
      originalAdd(m);
    },
  });
  useSettingsStore.setState({ scalpingMode: false });
  answers = { bot_get_status: status([]), bot_stop_all: { count: 0 }, trades_get_open: { trades: [], count: 0 } };
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command, args) => {
    const answer = answers[command];
    if (answer === undefined) throw `${command} is not available in this build`;
    const value = await (typeof answer === "function" ? answer(args) : answer);
    if (value instanceof Error) throw value.message;
    return value;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount() {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TradeModePanel />
    </QueryClientProvider>,
  );
  await waitFor(() => expect(invokeMock).toHaveBeenCalledWith("bot_get_status", { botId: null }));
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

const card = (title: string) => screen.getByTestId(`mode-card-${title}`);
const statusOf = (title: string) => card(title).querySelector('[data-testid="mode-status"]')?.textContent ?? null;
const click = (title: string) => act(async () => void fireEvent.click(card(title)));
const settled = () => waitFor(() => expect(card("conservative").hasAttribute("disabled")).toBe(false));

describe("the cards", () => {
  it("with nothing stored or running shows Conservative active and neither live", async () => {
    await mount();
    expect(card("conservative").dataset).toMatchObject({ active: "true", live: "false" });
    expect(card("standard").dataset).toMatchObject({ active: "false", live: "false" });
    expect(statusOf("conservative")).toBeNull();
  });

  it("with nothing stored takes the profile whose whole bundle runs, and counts matches", async () => {
    answers.bot_get_status = status([...standardIds, "EURUSD:rsi"]);
    await mount();
    await waitFor(() => expect(card("standard").dataset.active).toBe("true"));
    expect(statusOf("standard")).toBe("38/38 running");
    expect(statusOf("conservative")).toBe("4/4 running");
  });

  it("a failed status poll shows its error under the cards and no card is live", async () => {
    answers.bot_get_status = undefined;
    await mount();
    expect(await screen.findByTestId("command-error")).toHaveProperty(
      "textContent",
      "bot_get_status is not available in this build",
    );
    expect(card("conservative").dataset.live).toBe("false");
  });
});

describe("applying", () => {
  it("Standard while all 38 run: no dialog, a stop and 38 starts in cell order", async () => {
    localStorage.setItem("tradeMode.lastApplied", "standard");
    answers.bot_get_status = status(standardIds);
    answers.bot_start = { status: "running" };
    await mount();
    await waitFor(() => expect(statusOf("standard")).toBe("38/38 running"));
    await click("standard");
    expect(screen.queryByRole("dialog")).toBeNull();
    await settled();
    const sent = calls();
    expect(sent[0]).toBe("bot_stop_all");
    expect(sent.slice(1)).toEqual(Array(38).fill("bot_start"));
    const last = invokeMock.mock.calls.filter(([c]) => c === "bot_start").at(-1)![1] as { config: Record<string, unknown> };
    expect([last.config.symbol, last.config.tag, last.config.strategy]).toEqual(["XAUUSD", "1m", "canonical_ewrsi"]);
    expect(useAgentStore.getState().userStopped).toBe(true);
    await waitFor(() => expect(statusOf("standard")).toBe("38/38 started"));
  });

  it.each([
    ["idle, its bots run: the agent trades", "idle", conservativeIds, { phase: "trading", isAgentRunning: true }],
    ["idle, no bot runs: the agent rests", "idle", [], { phase: "idle", isAgentRunning: false }],
    ["paused, its bots run: the agent trades", "paused", conservativeIds, { phase: "trading", isAgentRunning: true }],
  ] as const)("after an apply from %s", async (_name, phase, running, after) => {
    // A Wednesday noon: the market is open.
    vi.useFakeTimers({ toFake: ["Date"], now: new Date("2025-01-15T12:00:00Z") });
    useAgentStore.setState({ phase, isAgentRunning: false });
    answers.bot_start = { status: "running" };
    await mount();
    answers.bot_get_status = status([...running]);
    await click("conservative");
    await settled();
    await waitFor(() => expect(useAgentStore.getState()).toMatchObject({ ...after, userStopped: true }));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(useAgentStore.getState()).toMatchObject(after);
    expect(calls()).toEqual(["bot_stop_all", ...Array(4).fill("bot_start")]);
  });

  it("shows starting 4… while the bundle starts, then the counts of the apply", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let n = 0;
    answers.bot_start = async () => {
      await gate;
      return ++n <= 2 ? { status: "running" } : new Error("refused");
    };
    await mount();
    await click("conservative");
    expect(card("conservative").dataset).toMatchObject({ active: "true", live: "true" });
    expect(statusOf("conservative")).toBe("starting 4…");
    expect(localStorage.getItem("tradeMode.lastApplied")).toBe("conservative");

    // A second click while the first apply runs sends nothing.
    await click("standard");
    await click("conservative");
    expect(calls()).toEqual(["bot_stop_all", "bot_start"]);
    expect(card("standard").hasAttribute("disabled")).toBe(true);

    answers.bot_get_status = status(conservativeIds.slice(0, 2));
    release();
    await settled();
    await waitFor(() => expect(statusOf("conservative")).toBe("2/4 started, 2 failed"));
    expect(calls().filter((c) => c === "bot_stop_all")).toHaveLength(1);
  });

  it("reports a refused stop but starts the bundle all the same", async () => {
    answers.bot_stop_all = undefined;
    await mount();
    await click("conservative");
    await settled();
    expect(calls()).toEqual(["bot_stop_all", ...Array(4).fill("bot_start")]);
    expect(lines).toEqual(["error: Stopping the bots failed: bot_stop_all is not available in this build"]);
  });
});

describe("the switch dialog", () => {
  it("one dropped bot and no open trade: singular text and all three choices", async () => {
    answers.bot_get_status = status([...conservativeIds, "EURUSD:canonical_rsi_wave:5m", "EURUSD:rsi"]);
    await mount();
    await waitFor(() => expect(card("conservative").dataset.live).toBe("true"));
    await click("conservative");
    const dialog = await screen.findByRole("dialog");
    expect(dialog.querySelector("h2")?.textContent).toBe("Switching to Conservative");
    expect(dialog.textContent).toContain("1 bot will be stopped.");
    for (const text of [
      "Close all open positions now",
      "Flatten every position on EURUSD immediately, then start the new profile.",
      "Keep them open",
      "Bots stop, but positions stay running with their existing SL/TP. Close them manually whenever you want.",
      "Cancel",
    ]) {
      expect(dialog.textContent).toContain(text);
    }
    await act(async () => void fireEvent.click(screen.getByText("Keep them open")));
    await settled();
    expect(calls()).toEqual(["trades_get_open", "bot_stop_all", ...Array(4).fill("bot_start")]);
  });

  it("a bot id of two parts is never a cell: nothing is dropped", async () => {
    answers.bot_get_status = status([...conservativeIds, "EURUSD:rsi"]);
    await mount();
    await waitFor(() => expect(card("conservative").dataset.live).toBe("true"));
    await click("conservative");
    expect(screen.queryByRole("dialog")).toBeNull();
    await settled();
    expect(calls()[0]).toBe("bot_stop_all");
  });

  it("Standard → Conservative: flattens the eight dropped symbols in order, then starts the four cells", async () => {
    localStorage.setItem("tradeMode.lastApplied", "standard");
    answers.bot_get_status = status(standardIds);
    answers.trades_get_open = { trades: [trade("EURUSD"), trade("USDJPY"), trade("EURUSD"), trade("XAUUSD")], count: 4 };
    answers.bot_close_all_positions = ({ symbol }: { symbol: string }) =>
      symbol === "USDJPY"
        ? new Error("Failed to query open trades: locked")
        : symbol === "EURUSD"
          ? { symbol, closed: 1, total_open: 2, errors: ["Order 3 (ticket 9): requote"] }
          : { symbol, closed: 0, total_open: 0, errors: [] };
    answers.bot_start = { status: "running" };
    await mount();
    await waitFor(() => expect(statusOf("standard")).toBe("38/38 running"));
    await click("conservative");
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("34 bots will be stopped — 3 open positions in MT5 across 2 symbols.");
    const symbols = ["EURUSD", "USDJPY", "USDCHF", "NZDUSD", "USDCAD", "EURJPY", "GBPJPY", "AUDUSD"];
    expect(dialog.textContent).toContain(`Flatten every position on ${symbols.join(", ")} immediately, then start the new profile.`);

    // Cancel and the backdrop close it without a word to the core.
    await act(async () => void fireEvent.click(screen.getByText("Cancel")));
    expect(screen.queryByRole("dialog")).toBeNull();
    await click("conservative");
    await screen.findByRole("dialog");
    await act(async () => void fireEvent.click(screen.getByTestId("dialog-backdrop")));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls()).toEqual(["trades_get_open", "trades_get_open"]);
    expect(localStorage.getItem("tradeMode.lastApplied")).toBe("standard");

    await click("conservative");
    await act(async () => void fireEvent.click(await screen.findByText("Close all open positions now")));
    await settled();
    const sent = invokeMock.mock.calls.filter(([c]) => c !== "bot_get_status" && c !== "trades_get_open");
    expect(sent.map(([c, a]) => (c === "bot_close_all_positions" ? `close ${(a as { symbol: string }).symbol}` : c))).toEqual([
      "bot_stop_all",
      ...symbols.map((s) => `close ${s}`),
      ...Array(4).fill("bot_start"),
    ]);
    expect(lines).toEqual([
      "warning: Closed 1 positions on EURUSD but 1 failed to close.",
      "error: Closing positions on USDJPY failed: Failed to query open trades: locked",
    ]);
    expect(localStorage.getItem("tradeMode.lastApplied")).toBe("conservative");
  });

  it.each([
    ["one position on one symbol", [trade("GBPJPY")], "1 open position in MT5 across 1 symbol",
      ["system: Closed 1 positions on GBPJPY."]],
    ["two on one symbol, one on another", [trade("GBPJPY"), trade("EURJPY"), trade("GBPJPY")],
      "3 open positions in MT5 across 2 symbols", ["system: Closed 1 positions on EURJPY.", "system: Closed 2 positions on GBPJPY."]],
  ])("Standard → Conservative with %s: the dialog counts their symbols, the feed says each close", async (_name, open, counts, said) => {
    localStorage.setItem("tradeMode.lastApplied", "standard");
    answers.bot_get_status = status(standardIds);
    answers.trades_get_open = { trades: open, count: open.length };
    answers.bot_close_all_positions = ({ symbol }: { symbol: string }) => {
      const closed = open.filter((t) => t.symbol === symbol).length;
      return { symbol, closed, total_open: closed, errors: [], unrecorded: [] };
    };
    answers.bot_start = { status: "running" };
    await mount();
    await waitFor(() => expect(statusOf("standard")).toBe("38/38 running"));
    await click("conservative");
    expect((await screen.findByRole("dialog")).textContent).toContain(`34 bots will be stopped — ${counts}.`);
    await act(async () => void fireEvent.click(screen.getByText("Close all open positions now")));
    await settled();
    expect(lines).toEqual(said);
  });
});

describe("an apply while the agent's bot watch runs", () => {
  // The panel beside the agent loop, as the desk holds them.
  function Desk() {
    useAgentLoop();
    return <TradeModePanel />;
  }
  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it.each([
    ["trading", { phase: "trading", isAgentRunning: true, userStopped: false }],
    ["idle", { phase: "idle", isAgentRunning: false, userStopped: true }],
    ["paused", { phase: "paused", isAgentRunning: false, userStopped: false }],
  ] as const)("from %s, a tick between the stop and the first start: trading with Stop after the apply", async (_name, before) => {
    vi.useFakeTimers({ now: new Date("2025-01-15T12:00:00Z") });
    resetAgentLoopMemory();
    useConnectionStore.setState({ mt5Status: { connected: true } });
    useAgentStore.setState(before as Partial<AgentState>);
    // The core's bots: the profile's own while trading, stopped by the apply,
    // then back one by one once the first start is let through.
    let running = before.phase === "trading" ? [...conservativeIds] : [];
    let release!: () => void;
    const firstStart = new Promise<void>((r) => (release = r));
    answers.bot_get_status = () => status(running);
    answers.bot_stop_all = () => {
      running = [];
      return { count: 0 };
    };
    answers.bot_start = async () => {
      await firstStart;
      running = [...running, conservativeIds[running.length]];
      return { status: "running" };
    };
    render(
      <QueryClientProvider client={createQueryClient()}>
        <Desk />
      </QueryClientProvider>,
    );
    await tick(0);
    await click("conservative");
    const watched = invokeMock.mock.calls.length;
    await tick(6_000);
    expect(invokeMock.mock.calls.slice(watched).filter(([c]) => c === "bot_get_status").length).toBeGreaterThan(0);
    expect(calls().filter((c) => c.startsWith("bot_"))).toEqual(["bot_stop_all", "bot_start"]);

    release();
    await tick(1_000);
    expect(lines).not.toContain("system: All trading bots have stopped.");
    expect(useAgentStore.getState()).toMatchObject({ phase: "trading", isAgentRunning: true });
    expect(screen.getByTitle("Stop agent")).toBeTruthy();
    // The watch, ticking on, finds the new bots running.
    await tick(10_000);
    expect(useAgentStore.getState()).toMatchObject({ phase: "trading", isAgentRunning: true });
  });
});

describe("the feed line of a dropped symbol's close", () => {
  it.each([
    ["none to close", { symbol: "EURUSD", closed: 0, total_open: 0, errors: [] }, undefined, null],
    ["all closed and recorded", { closed: 2, errors: [], unrecorded: [] }, undefined,
      { type: "system", message: "Closed 2 positions on EURUSD." }],
    ["an older core without unrecorded", { closed: 1, errors: [] }, undefined,
      { type: "system", message: "Closed 1 positions on EURUSD." }],
    ["one failed", { closed: 1, errors: ["Order 3 (ticket 9): requote"], unrecorded: [] }, undefined,
      { type: "warning", message: "Closed 1 positions on EURUSD but 1 failed to close." }],
    ["one closed but not written", { closed: 1, errors: [], unrecorded: ["Order t1 (ticket 7): locked"] }, undefined,
      { type: "warning", message: "Closed 1 positions on EURUSD. 1 position's close could not be written to the trade history." }],
    ["one failed and two not written", { closed: 3, errors: ["Order t4 (ticket 9): requote"], unrecorded: ["a", "b"] }, undefined,
      { type: "warning", message: "Closed 3 positions on EURUSD but 1 failed to close. " +
        "2 positions' closes could not be written to the trade history." }],
    ["the call refused", null, "Failed to query open trades: locked",
      { type: "error", message: "Closing positions on EURUSD failed: Failed to query open trades: locked" }],
  ])("%s", (_name, answer, error, line) => {
    expect(droppedCloseLine("EURUSD", answer, error)).toEqual(line);
  });

  it("reaches the feed when the panel flattens a dropped symbol", async () => {
    answers.bot_get_status = status([...conservativeIds, "EURUSD:canonical_rsi_wave:5m"]);
    answers.trades_get_open = { trades: [trade("EURUSD")], count: 1 };
    answers.bot_close_all_positions = { symbol: "EURUSD", closed: 1, total_open: 1, errors: [],
      unrecorded: ["Order t1 (ticket 7): Database error: disk I/O error"] };
    answers.bot_start = { status: "running" };
    await mount();
    await waitFor(() => expect(card("conservative").dataset.live).toBe("true"));
    await click("conservative");
    await act(async () => void fireEvent.click(await screen.findByText("Close all open positions now")));
    await settled();
    expect(lines).toEqual([
      "warning: Closed 1 positions on EURUSD. 1 position's close could not be written to the trade history.",
    ]);
  });
});
