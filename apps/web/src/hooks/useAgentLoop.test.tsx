import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import { StrictMode, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";
import {
  applyTradeMode,
  eventsToAnnounce,
  handleCloseAllAgent,
  handlePauseAgent,
  handleReanalyze,
  handleStartLearning,
  resetAgentLoopMemory,
  resumeLine,
  runningBots,
  useAgentLoop,
} from "./useAgentLoop";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const invokeMock = vi.mocked(invoke);
type Answer = unknown | ((args: Record<string, unknown>) => unknown);
let answers: Record<string, Answer>;
let lines: string[];
const calls = () => invokeMock.mock.calls.map(([command]) => command);
const botCalls = () => calls().filter((c) => c.startsWith("bot_"));

const WEDNESDAY = new Date("2025-01-15T12:00:00Z");
const RATE_DECISION = { currency: "USD", name: "Rate Decision", impact: "high", actual: null, time: "2025.01.15 13:30" };

const originalAdd = useAgentStore.getState().addMessage;

beforeEach(() => {
  vi.useFakeTimers({ now: WEDNESDAY });
  for (const level of ["log", "error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  localStorage.clear();
  resetAgentLoopMemory();
  lines = [];
  useAgentStore.setState({
    feed: [],
    phase: "idle",
    isAgentRunning: false,
    userStopped: true,
    marketClosed: false,
    calendarEvents: [],
    calendarError: null,
    actions: null,
    addMessage: (m) => {
      lines.push(`${m.type}: ${m.message}`);
      originalAdd(m);
    },
  });
  useConnectionStore.setState({ mt5Status: { connected: true } });
  useSettingsStore.setState({ scalpingMode: false, news: { ...useSettingsStore.getState().news, enabled: true } });
  answers = {};
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command, args) => {
    const answer = answers[command];
    if (answer === undefined) throw `${command} is not available in this build`;
    const value = await (typeof answer === "function" ? (answer as (a: unknown) => unknown)(args) : answer);
    if (value instanceof Error) throw value.message;
    return value;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const refuse = (text: string) => () => new Error(text);
let client: QueryClient;
const mount = (outer?: (p: { children: ReactNode }) => ReactNode) => {
  client = new QueryClient();
  const Outer = outer ?? (({ children }: { children: ReactNode }) => children);
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <Outer>{children}</Outer>
    </QueryClientProvider>
  );
  return renderHook(() => useAgentLoop(), { wrapper });
};
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("the Resume line", () => {
  const result = (ok: number, errors: string[]) => ({
    profile: "conservative" as const,
    ok,
    failed: errors.length,
    errors: errors.map((error, i) => ({ cell: `c${i}`, error })),
  });
  it.each([
    [1, ["X", "X", "Y"], "warning", "Resumed 1/4 bots. 3 failed: X"],
    [2, ["A", "B"], "warning", "Resumed 2/4 bots. 2 failed: A"],
    [1, ["B", "A", "A"], "warning", "Resumed 1/4 bots. 3 failed: A"],
    [0, ["R", "R", "R", "R"], "error", "Resumed 0/4 bots. 4 failed: R"],
    [4, [], "system", "Resumed 4 bots in conservative mode."],
  ])("%i started, refusals %j", (ok, errors, type, message) => {
    expect(resumeLine(result(ok, errors))).toEqual({ type, message });
  });
});

describe("Resume", () => {
  it("on empty storage starts the conservative bundle one cell after the other", async () => {
    let inFlight = 0;
    let overlapped = false;
    answers.bot_start = async () => {
      overlapped ||= inFlight > 0;
      inFlight += 1;
      await new Promise((r) => setTimeout(r, 10));
      inFlight -= 1;
      return new Error("Strategy bundle not yet available: none stored");
    };
    const done = handleReanalyze();
    expect(useAgentStore.getState()).toMatchObject({ phase: "scanning", isAgentRunning: true, userStopped: false });
    await vi.advanceTimersByTimeAsync(100);
    await done;
    const starts = invokeMock.mock.calls.filter(([c]) => c === "bot_start");
    expect(starts.map(([, a]) => (a as { config: { symbol: string; tag: string } }).config).map((c) => `${c.symbol} ${c.tag}`))
      .toEqual(["XAUUSD 5m", "XAUUSD 15m", "XAUUSD 30m", "GBPUSD 5m"]);
    expect(overlapped).toBe(false);
    expect(localStorage.getItem("tradeMode.lastApplied")).toBe("conservative");
    expect(lines).toEqual([
      "system: No Trade Mode set — defaulting to Conservative. You can switch profiles in the Trade Mode panel.",
      "system: Resuming conservative Trade Mode…",
      "error: Resumed 0/4 bots. 4 failed: Strategy bundle not yet available: none stored",
    ]);
    expect(useAgentStore.getState()).toMatchObject({ phase: "idle", isAgentRunning: false });
  });

  it("resumes the stored profile; one start is enough to trade", async () => {
    localStorage.setItem("tradeMode.lastApplied", "aggressive");
    let n = 0;
    answers.bot_start = () => (++n === 1 ? { bot_id: "x" } : new Error("no"));
    await handleReanalyze();
    expect(calls().filter((c) => c === "bot_start")).toHaveLength(38);
    expect(lines[0]).toBe("system: Resuming standard Trade Mode…");
    expect(lines.at(-1)).toBe("warning: Resumed 1/38 bots. 37 failed: no");
    expect(useAgentStore.getState()).toMatchObject({ phase: "trading", isAgentRunning: true });
  });

  it("does nothing while trading, analysing or learning", async () => {
    for (const phase of ["trading", "analyzing", "learning"] as const) {
      useAgentStore.setState({ phase });
      await handleReanalyze();
      await handleStartLearning();
    }
    expect(calls()).toEqual([]);
    expect(lines).toEqual([]);
  });
});

describe("stopping", () => {
  it("Pause stops the bots and reports a refused stop after its own line", async () => {
    useAgentStore.setState({ phase: "trading", isAgentRunning: true, userStopped: false });
    await handlePauseAgent();
    expect(calls()).toEqual(["bot_stop_all"]);
    expect(lines).toEqual([
      "system: Agent paused — open trades are still running in MT5.",
      "error: Stopping the bots failed: bot_stop_all is not available in this build",
    ]);
    expect(useAgentStore.getState()).toMatchObject({ phase: "idle", isAgentRunning: false, userStopped: true });
    expect(localStorage.getItem("qz_userStopped")).toBe("true");
  });

  it.each([
    [{ closed: 3, errors: [] }, ["system: Agent stopped and 3 positions closed."]],
    [{ closed: 1, errors: ["Order 1 (ticket 7): requote", "Order 2 (ticket 8): off quotes"] },
      ["warning: Agent stopped. Closed 1 positions but 2 failed to close."]],
    [{ symbol: "", total_open: 0 }, ["system: Agent stopped. No open positions to close."]],
    [{ closed: 2, errors: [], unrecorded: [] }, ["system: Agent stopped and 2 positions closed."]],
    [{ closed: 1, errors: [], unrecorded: ["Order t1 (ticket 7): Database error: disk I/O error"] },
      ["warning: Agent stopped and 1 positions closed. 1 position's close could not be written to the trade history."]],
    [{ closed: 3, errors: ["Order t4 (ticket 9): requote"], unrecorded: ["Order t1 (ticket 7): locked", "Order t2 (ticket 8): locked"] },
      ["warning: Agent stopped. Closed 3 positions but 1 failed to close. " +
        "2 positions' closes could not be written to the trade history."]],
    [new Error("Failed to query open trades: locked"), ["error: Agent stopped. Closing positions failed: Failed to query open trades: locked"]],
  ])("Close All answered %j", async (close, expected) => {
    answers.bot_stop_all = { stopped: [], count: 0, message: "Stopped 0 bots" };
    answers.bot_close_all_positions = () => close;
    useAgentStore.setState({ phase: "scanning" });
    await handleCloseAllAgent();
    expect(invokeMock.mock.calls).toEqual([["bot_stop_all", {}], ["bot_close_all_positions", { symbol: "" }]]);
    expect(lines).toEqual(expected);
    expect(useAgentStore.getState()).toMatchObject({ phase: "idle", userStopped: true });
  });

  it("Close All with a refused stop adds the stop's line last", async () => {
    answers.bot_close_all_positions = { closed: 0, errors: [] };
    await handleCloseAllAgent();
    expect(lines).toEqual([
      "system: Agent stopped. No open positions to close.",
      "error: Stopping the bots failed: bot_stop_all is not available in this build",
    ]);
  });
});

describe("the views after a stop", () => {
  const KEYS = [["openTrades"], ["analytics", "header"], ["analytics", "EURUSD"], ["allBotStatus"], ["botStatus", "list"]];
  const UNTOUCHED = [["mt5Status"], ["commission-balance"]];

  it.each(["handlePauseAgent", "handleCloseAllAgent"] as const)(
    "%s marks open trades, analytics and bot status stale once it has settled",
    async (action) => {
      answers.bot_stop_all = { stopped: ["EURUSD:rsi:1m"], count: 1 };
      answers.bot_close_all_positions = { closed: 1, errors: [] };
      mount();
      for (const key of [...KEYS, ...UNTOUCHED]) client.setQueryData(key, { data: "before" });
      await act(async () => {
        await useAgentStore.getState().actions![action]!();
      });
      const stale = (key: string[]) => client.getQueryState(key)?.isInvalidated;
      expect(KEYS.map(stale)).toEqual(KEYS.map(() => true));
      expect(UNTOUCHED.map(stale)).toEqual(UNTOUCHED.map(() => false));
    },
  );

  it("a refused stop still refreshes the views", async () => {
    mount();
    client.setQueryData(["openTrades"], { data: [] });
    await act(async () => {
      await useAgentStore.getState().actions!.handlePauseAgent!();
    });
    expect(client.getQueryState(["openTrades"])?.isInvalidated).toBe(true);
  });
});

describe("the loop's decisions", () => {
  it.each([
    ["a list with one running", [{ running: true }, { running: false }], 1],
    ["an object with bots", { bots: [{ running: true }, { running: true }] }, 2],
    ["one bot's object", { bot_id: "x", running: true }, 1],
    ["one stopped bot", { bot_id: "x", running: false }, 0],
    ["null", null, 0],
    ["running given as text", [{ running: "true" }], 0],
  ])("runningBots: %s", (_name, data, count) => {
    expect(runningBots(data)).toBe(count);
  });

  it("eventsToAnnounce: high impact without a value, once per key", () => {
    const announced = new Set<string>();
    const event = (name: string, impact: string, actual?: number | null) =>
      ({ currency: "USD", name, impact, actual, time: "2025.01.15 13:30" });
    const first = eventsToAnnounce(
      [event("NFP", "high"), event("CPI", "high", 0), event("GDP", "high", 2.1), event("PMI", "medium", null), event("NFP", "high")],
      announced,
    );
    expect(first.map((e) => e.name)).toEqual(["NFP", "CPI"]);
    expect([...announced]).toEqual(["USD-NFP-2025.01.15 13:30", "USD-CPI-2025.01.15 13:30"]);
    expect(eventsToAnnounce([event("NFP", "high"), event("CPI", "high", null)], announced)).toEqual([]);
  });
});

describe("learning", () => {
  it("reports that learning cannot start", async () => {
    await handleStartLearning();
    expect(lines).toEqual([
      "thinking: Starting AI learning pipeline — this typically takes 2-5 minutes",
      "error: Learning failed to start: Unknown error",
    ]);
    expect(useAgentStore.getState().phase).toBe("idle");
  });
});

describe("the loop", () => {
  it("greets once per page load, also under StrictMode and a remount, and registers the four actions", async () => {
    const strict = ({ children }: { children: ReactNode }) => <StrictMode>{children}</StrictMode>;
    const view = mount(strict);
    const actions = useAgentStore.getState().actions;
    expect(Object.keys(actions ?? {}).sort()).toEqual(
      ["handleCloseAllAgent", "handlePauseAgent", "handleReanalyze", "handleStartLearning"],
    );
    expect(Object.values(actions ?? {}).every((a) => typeof a === "function")).toBe(true);
    view.unmount();
    expect(useAgentStore.getState().actions).toBeNull();
    mount(strict);
    expect(lines.filter((l) => !l.startsWith("news_event"))).toEqual([
      "system: kavrix initialized. autonomous trading desk online.",
      "thinking: Checking broker connection",
    ]);
  });

  it("on a Saturday marks the market closed at once and sends no bot command", async () => {
    vi.setSystemTime(new Date("2025-01-18T12:00:00Z"));
    resetAgentLoopMemory();
    mount();
    expect(useAgentStore.getState().marketClosed).toBe(true);
    await tick(65_000);
    expect(botCalls()).toEqual([]);
  });

  it("stops trading bots already at load when the market is closed", async () => {
    vi.setSystemTime(new Date("2025-01-18T12:00:00Z"));
    answers.bot_stop_all = { count: 0 };
    useAgentStore.setState({ phase: "trading", isAgentRunning: true });
    mount();
    await tick(0);
    expect(botCalls()).toEqual(["bot_stop_all"]);
    expect(lines).toContain("system: Forex market is closed. Trading stopped.");
    expect(useAgentStore.getState()).toMatchObject({ phase: "idle", isAgentRunning: false });
  });

  it("stops every bot when the market closes on Friday at 21:00, whatever the phase", async () => {
    vi.setSystemTime(new Date("2025-01-17T20:59:30Z"));
    resetAgentLoopMemory();
    useAgentStore.setState({ phase: "paused" });
    mount();
    expect(useAgentStore.getState().marketClosed).toBe(false);
    await tick(59_000);
    expect(botCalls()).toEqual([]);
    await tick(2_000);
    expect(botCalls()).toEqual(["bot_stop_all"]);
    expect(useAgentStore.getState()).toMatchObject({ marketClosed: true, phase: "idle" });
    expect(lines.slice(-2)).toEqual([
      "system: Forex market has closed. All bots stopped.",
      "error: Stopping the bots failed: bot_stop_all is not available in this build",
    ]);
  });

  it("at the week's open resumes the analysis when the user has not stopped the agent", async () => {
    vi.setSystemTime(new Date("2025-01-19T21:59:30Z"));
    resetAgentLoopMemory();
    useAgentStore.setState({ userStopped: false });
    mount();
    await tick(61_000);
    expect(lines.slice(-3)).toEqual([
      "system: Forex market has opened. Resuming analysis...",
      "thinking: Checking for market analysis data...",
      'system: No prediction data found. Click "Learn" to train the AI on historical market data.',
    ]);
    expect(useAgentStore.getState().phase).toBe("idle");
  });

  it("announces a high-impact event once per page load; actual 0 counts as none; the news filter silences it", async () => {
    const later = { ...RATE_DECISION, name: "CPI", actual: 0 };
    const done = { ...RATE_DECISION, name: "GDP", actual: 2.1 };
    const low = { ...RATE_DECISION, name: "Speech", impact: "low" };
    answers.get_calendar_events = { events: [RATE_DECISION, later, done, low], count: 4 };
    mount();
    await tick(0);
    await tick(600_000);
    expect(invokeMock.mock.calls.find(([c]) => c === "get_calendar_events")?.[1]).toEqual({
      hoursAhead: 6, hoursBack: 1, impact: null, currency: null,
    });
    expect(calls().filter((c) => c === "get_calendar_events").length).toBeGreaterThanOrEqual(3);
    expect(lines.filter((l) => l.startsWith("news_event"))).toEqual([
      "news_event: USD — Rate Decision (HIGH impact) at 2025.01.15 13:30",
      "news_event: USD — CPI (HIGH impact) at 2025.01.15 13:30",
    ]);
    expect(useAgentStore.getState().feed.find((m) => m.type === "news_event")?.data).toEqual({
      currency: "USD", impact: "high", name: "Rate Decision", time: "2025.01.15 13:30",
    });
    expect(useAgentStore.getState().calendarEvents).toHaveLength(4);
  });

  it("with the news filter off stores the events but announces none", async () => {
    useSettingsStore.setState({ news: { ...useSettingsStore.getState().news, enabled: false } });
    answers.get_calendar_events = { events: [RATE_DECISION] };
    mount();
    await tick(0);
    expect(useAgentStore.getState().calendarEvents).toEqual([RATE_DECISION]);
    expect(lines.filter((l) => l.startsWith("news_event"))).toEqual([]);
  });

  it("keeps a failed calendar run's text until the next success", async () => {
    mount();
    await tick(0);
    expect(useAgentStore.getState()).toMatchObject({
      calendarEvents: [],
      calendarError: "get_calendar_events is not available in this build",
    });
    answers.get_calendar_events = { events: [RATE_DECISION] };
    await tick(300_000);
    expect(useAgentStore.getState()).toMatchObject({ calendarEvents: [RATE_DECISION], calendarError: null });
  });

  it("asks for no calendar while MT5 is not connected", async () => {
    useConnectionStore.setState({ mt5Status: { connected: false } });
    mount();
    await tick(600_000);
    expect(calls()).not.toContain("get_calendar_events");
  });

  it("notices while trading that every bot has stopped", async () => {
    answers.bot_get_status = { bots: [{ bot_id: "XAUUSD:canonical_rsi_wave:5m", running: true }] };
    useAgentStore.setState({ phase: "trading", isAgentRunning: true, userStopped: false });
    mount();
    await tick(5_000);
    expect(useAgentStore.getState().phase).toBe("trading");
    answers.bot_get_status = { bots: [] };
    await tick(5_000);
    expect(lines).toContain("system: All trading bots have stopped.");
    expect(useAgentStore.getState()).toMatchObject({ phase: "scanning", isAgentRunning: false });
  });

  it("a failed status poll is not read as no bots running", async () => {
    useAgentStore.setState({ phase: "trading", isAgentRunning: true, userStopped: false });
    mount();
    await tick(15_000);
    expect(calls().filter((c) => c === "bot_get_status")).toHaveLength(3);
    expect(useAgentStore.getState().phase).toBe("trading");
  });

  it.each([
    ["an apply begins and ends while the poll is out", true],
    ["an apply begins while the poll is out and still runs at its answer", false],
  ])("the watch drops a poll's answer when %s", async (_name, ended) => {
    const status = { bots: [{ bot_id: "XAUUSD:canonical_rsi_wave:5m", running: true }] };
    let answer!: (value: unknown) => void;
    answers.bot_get_status = () => new Promise((r) => (answer = r));
    useAgentStore.setState({ phase: "trading", isAgentRunning: true, userStopped: false });
    mount();
    await tick(5_000);
    expect(calls().filter((c) => c === "bot_get_status")).toHaveLength(1);
    let finish!: () => void;
    const apply = applyTradeMode(() => new Promise<void>((r) => (finish = r)));
    if (ended) {
      finish();
      await act(() => apply);
    }
    // Polled before the apply's stop: no bot running then says nothing now.
    answer({ bots: [] });
    await tick(0);
    expect(lines).not.toContain("system: All trading bots have stopped.");
    expect(useAgentStore.getState()).toMatchObject({ phase: "trading", isAgentRunning: true });
    if (!ended) {
      finish();
      await act(() => apply);
    }
    // The next poll is read again.
    answers.bot_get_status = status;
    await tick(5_000);
    answers.bot_get_status = { bots: [] };
    await tick(5_000);
    expect(lines).toContain("system: All trading bots have stopped.");
  });

  it("re-scans every 60 s while scanning", async () => {
    useAgentStore.setState({ phase: "scanning", userStopped: false });
    mount();
    await tick(60_000);
    expect(lines).toContain("thinking: Re-scanning markets for new opportunities");
  });

  const running = { bots: [{ bot_id: "XAUUSD:canonical_rsi_wave:5m", running: true }, { bot_id: "EURUSD:rsi", running: false }] };
  const stopped = { bots: [{ bot_id: "XAUUSD:canonical_rsi_wave:5m", running: false }] };

  it.each([
    ["bots run: trading, nothing started or stopped", running, { phase: "trading", isAgentRunning: true }],
    ["no bot runs: idle", stopped, { phase: "idle", isAgentRunning: false }],
    ["the status refused: idle", undefined, { phase: "idle", isAgentRunning: false }],
  ])("at load, %s", async (_name, answer, after) => {
    answers.bot_get_status = answer;
    mount();
    await tick(0);
    expect(useAgentStore.getState()).toMatchObject({ ...after, userStopped: true });
    expect(botCalls()).toEqual(["bot_get_status"]);
  });

  it("at load, an answer that comes after Resume has moved the agent on changes nothing", async () => {
    let answer!: (value: unknown) => void;
    answers.bot_get_status = () => new Promise((r) => (answer = r));
    mount();
    useAgentStore.setState({ phase: "scanning" });
    answer(running);
    await tick(0);
    expect(useAgentStore.getState()).toMatchObject({ phase: "scanning", isAgentRunning: false });
  });

  it.each([
    ["bots still run: trading", running, "trading"],
    ["no bot runs: idle", stopped, "idle"],
  ])("a re-scan that ends the analysis, %s", async (_name, answer, phase) => {
    useAgentStore.setState({ phase: "scanning", userStopped: false });
    mount();
    answers.bot_get_status = answer;
    await tick(60_000);
    expect(lines.slice(-3)).toEqual([
      "thinking: Re-scanning markets for new opportunities",
      "thinking: Checking for market analysis data...",
      'system: No prediction data found. Click "Learn" to train the AI on historical market data.',
    ]);
    expect(useAgentStore.getState().phase).toBe(phase);
    expect(botCalls()).toEqual(["bot_get_status"]);
  });

  it("ends every timer at unmount", async () => {
    useAgentStore.setState({ phase: "trading", isAgentRunning: true, userStopped: false });
    const view = mount();
    await tick(0);
    view.unmount();
    invokeMock.mockClear();
    await tick(900_000);
    expect(calls()).toEqual([]);
  });
});
