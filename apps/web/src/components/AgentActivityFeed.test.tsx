import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ActivityMessage, useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import type { MessageType } from "@/lib/messageTypes";
import type { Phase } from "@/stores/agent";
import { AgentActivityFeed, visibleMessages } from "./AgentActivityFeed";

let seq = 0;
const msg = (type: MessageType, message = `${type} ${seq + 1}`, extra: Partial<ActivityMessage> = {}): ActivityMessage => ({
  id: `msg-${++seq}`,
  type,
  message,
  timestamp: new Date("2026-12-16T13:05:09Z"),
  ...extra,
});

const actions = () => ({
  handleStartLearning: vi.fn(),
  handleReanalyze: vi.fn(),
  handlePauseAgent: vi.fn(),
  handleCloseAllAgent: vi.fn(),
});

const rows = () => screen.queryAllByTestId("feed-row");
const WEDNESDAY = new Date("2026-12-16T13:00:00Z");
const SATURDAY = new Date("2026-12-19T13:00:00Z");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(WEDNESDAY);
  useAgentStore.setState({ feed: [], phase: "idle", actions: null });
  useConnectionStore.setState({ mt5Status: { connected: true } });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("which messages show", () => {
  it.each([
    ["8 errors", ["error", "error", "error", "error", "error", "error", "error", "error"], 8, 0],
    ["9 lines, the oldest a system line", ["system", ...Array(8).fill("analysis")], 8, 1],
    ["9 lines, the oldest a warning", ["warning", ...Array(8).fill("analysis")], 9, 0],
    ["system, nine errors, thinking", ["system", ...Array(9).fill("error"), "thinking"], 10, 1],
  ])("%s", (_name, types, shownCount, hiddenCount) => {
    const feed = (types as MessageType[]).map((t) => msg(t));
    const { shown, hidden } = visibleMessages(feed, false);
    expect([shown.length, hidden]).toEqual([shownCount, hiddenCount]);
    expect(visibleMessages(feed, true)).toEqual({ shown: feed, hidden: 0 });
  });

  it("8 errors all show, with no older-messages button", () => {
    useAgentStore.setState({ feed: Array.from({ length: 8 }, () => msg("error")) });
    render(<AgentActivityFeed />);
    expect(rows()).toHaveLength(8);
    expect(screen.queryByText(/older messages/)).toBeNull();
  });

  it("eleven lines: all but the system one under 'Show 1 older messages', which expands", () => {
    const feed = [msg("system", "hello"), ...Array.from({ length: 9 }, () => msg("error")), msg("thinking", "pondering")];
    useAgentStore.setState({ feed });
    render(<AgentActivityFeed />);
    expect(rows()).toHaveLength(10);
    expect(screen.queryByText("hello")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show 1 older messages" }));
    expect(rows()).toHaveLength(11);
    expect(rows()[0].textContent).toContain("hello");
  });
});

describe("rows", () => {
  it("idle: no spinner even on a thinking line; active: the newest thinking or analysis line spins", () => {
    useAgentStore.setState({ feed: [msg("analysis", "a"), msg("thinking", "t"), msg("system", "s")] });
    const view = render(<AgentActivityFeed />);
    expect(screen.queryAllByTestId("live-spinner")).toHaveLength(0);
    act(() => useAgentStore.setState({ phase: "scanning" }));
    view.rerender(<AgentActivityFeed />);
    const spinning = screen.getAllByTestId("live-spinner");
    expect(spinning).toHaveLength(1);
    expect(spinning[0].closest('[data-testid="feed-row"]')?.getAttribute("data-type")).toBe("thinking");
  });

  it.each([
    [{ symbol: "XAUUSD", action: "STARTED" }, "STARTED XAUUSD", "text-loss", null, null],
    [{ symbol: "XAUUSD", action: "BUY" }, "BUY XAUUSD", "text-profit", null, null],
    [{ symbol: "EURUSD", action: "SELL", profit: -3.456 }, "SELL EURUSD", "text-loss", "-3.46", "text-loss"],
    [{ symbol: "EURUSD", action: "BUY", profit: 0 }, "BUY EURUSD", "text-profit", "+0.00", "text-profit"],
  ])("data %j", (data, badge, badgeTone, profit, profitTone) => {
    useAgentStore.setState({ feed: [msg("trade_executed", "filled", { data })] });
    render(<AgentActivityFeed />);
    const b = screen.getByTestId("trade-badge");
    expect(b.textContent).toBe(badge);
    expect(b.className).toContain(badgeTone);
    const p = screen.queryByTestId("trade-profit");
    expect(p?.textContent ?? null).toBe(profit);
    if (profitTone) expect(p!.className).toContain(profitTone);
  });

  it("no badge without both symbol and action", () => {
    useAgentStore.setState({ feed: [msg("system", "x", { data: { symbol: "XAUUSD", profit: 3 } })] });
    render(<AgentActivityFeed />);
    expect(screen.queryByTestId("trade-badge")).toBeNull();
    expect(screen.queryByTestId("trade-profit")).toBeNull();
  });

  it("a detail opens and closes under its toggle, line breaks kept", () => {
    useAgentStore.setState({ feed: [msg("warning", "w", { detail: "line one\nline two" })] });
    render(<AgentActivityFeed />);
    expect(screen.queryByText(/line one/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show details" }));
    expect(screen.getByText(/line one/).textContent).toBe("line one\nline two");
    fireEvent.click(screen.getByRole("button", { name: "Hide details" }));
    expect(screen.queryByText(/line one/)).toBeNull();
  });

  it("the time is 24-hour with seconds", () => {
    useAgentStore.setState({ feed: [msg("system", "x", { timestamp: new Date(2026, 11, 16, 21, 4, 5) })] });
    render(<AgentActivityFeed />);
    expect(screen.getByText("21:04:05")).toBeTruthy();
  });
});

describe("welcome screen, closing card and footer", () => {
  it.each([
    ["not connected", false, true, WEDNESDAY, "Connect MT5 to start..."],
    ["no actions yet", true, false, WEDNESDAY, "Connect MT5 to start..."],
    ["connected, market open", true, true, WEDNESDAY, "Resume Trading"],
    ["connected, market closed", true, true, SATURDAY, "Market closed — agent will start when it reopens"],
  ])("empty feed, %s", (_name, connected, registered, now, text) => {
    vi.setSystemTime(now);
    useConnectionStore.setState({ mt5Status: { connected } });
    useAgentStore.setState({ actions: registered ? actions() : null });
    render(<AgentActivityFeed />);
    expect(screen.getByText("Connect your broker to begin.")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("idle, connected, market closed: the closing card has no button", () => {
    vi.setSystemTime(SATURDAY);
    useAgentStore.setState({ feed: [msg("system", "x")], actions: actions() });
    render(<AgentActivityFeed />);
    const card = screen.getByTestId("feed-closing");
    expect(card.textContent).toBe("Market is closed. Agent will resume when the market reopens.");
    expect(card.querySelector("button")).toBeNull();
  });

  it("idle, connected, market open: Resume Trading calls handleReanalyze", () => {
    const registered = actions();
    useAgentStore.setState({ feed: [msg("system", "x")], actions: registered });
    render(<AgentActivityFeed />);
    expect(screen.getByText("What would you like to do?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Resume Trading" }));
    expect(registered.handleReanalyze).toHaveBeenCalledTimes(1);
  });

  it("no closing card before the actions are registered", () => {
    useAgentStore.setState({ feed: [msg("system", "x")] });
    render(<AgentActivityFeed />);
    expect(screen.queryByTestId("feed-closing")).toBeNull();
  });

  it("trading: the phase pill, the footer sentence, and Stop opens the dialog whose choices act", () => {
    const registered = actions();
    useAgentStore.setState({ feed: [msg("system", "x")], phase: "trading", actions: registered });
    render(<AgentActivityFeed />);
    expect(screen.getByText("TRADING")).toBeTruthy();
    expect(screen.getByText("Actively trading — monitoring positions")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(screen.getByText("Choose how to stop kavrix.")).toBeTruthy();
    fireEvent.click(screen.getByTestId("dialog-backdrop"));
    expect(screen.queryByText("Stop Agent")).toBeNull();
    expect(registered.handlePauseAgent).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    fireEvent.click(screen.getByRole("button", { name: /Close All Trades/ }));
    expect(registered.handleCloseAllAgent).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Stop Agent")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    fireEvent.click(screen.getByRole("button", { name: /Pause Agent/ }));
    expect(registered.handlePauseAgent).toHaveBeenCalledTimes(1);
  });

  it.each<[Phase, string, boolean]>([
    ["analyzing", "Analyzing market conditions...", false],
    ["learning", "AI learning in progress — training on historical data", true],
    ["scanning", "Monitoring markets for opportunities", true],
  ])("%s: its sentence; Stop shown: %s", (phase, sentence, stop) => {
    useAgentStore.setState({ feed: [msg("system", "x")], phase, actions: actions() });
    render(<AgentActivityFeed />);
    expect(screen.getByText(sentence)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop" }) !== null).toBe(stop);
  });

  it("no Stop before the actions are registered; paused has no footer", () => {
    useAgentStore.setState({ feed: [msg("system", "x")], phase: "trading" });
    const view = render(<AgentActivityFeed />);
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    act(() => useAgentStore.setState({ phase: "paused" }));
    view.rerender(<AgentActivityFeed />);
    expect(screen.queryByText(/monitoring/i)).toBeNull();
    expect(screen.queryByText("PAUSED")).toBeNull();
  });
});

describe("auto-scroll", () => {
  // jsdom lays nothing out: a list 1000 px tall in a 200 px window.
  function layOut(list: HTMLElement) {
    let height = 1000;
    Object.defineProperty(list, "scrollHeight", { get: () => height, configurable: true });
    Object.defineProperty(list, "clientHeight", { value: 200, configurable: true });
    return { grow: (px: number) => (height += px) };
  }

  it("stays put when scrolled up 40 px; after Clear a new line scrolls into view", () => {
    useAgentStore.setState({ feed: [msg("system", "first")] });
    render(<AgentActivityFeed />);
    const list = screen.getByTestId("feed-list");
    const layout = layOut(list);
    list.scrollTop = 1000 - 200 - 40;
    fireEvent.scroll(list);
    layout.grow(60);
    act(() => useAgentStore.getState().addMessage({ type: "error", message: "new" }));
    expect(list.scrollTop).toBe(760);

    list.scrollTop = 1060 - 200 - 39;
    fireEvent.scroll(list);
    layout.grow(60);
    act(() => useAgentStore.getState().addMessage({ type: "error", message: "newer" }));
    expect(list.scrollTop).toBe(1120);

    list.scrollTop = 0;
    fireEvent.scroll(list);
    fireEvent.click(screen.getByTitle("Clear agent activity"));
    expect(useAgentStore.getState().feed).toEqual([]);
    act(() => useAgentStore.getState().addMessage({ type: "error", message: "after clear" }));
    expect(list.scrollTop).toBe(1120);
  });
});
