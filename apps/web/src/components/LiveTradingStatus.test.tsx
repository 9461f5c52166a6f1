import { cleanup, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { type Answers, answerFrom, renderWithClient } from "@/testing/fakeCore";
import { useAgentStore } from "@/stores/agent";
import { useSettingsStore } from "@/stores/settings";
import { LiveTradingStatus } from "./LiveTradingStatus";
import { PerformanceCard } from "./sidebar/PerformanceCard";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const WEDNESDAY_1400 = new Date("2025-01-15T14:00:00Z");
const bot = (symbol: string, strategy = "canonical_rsi_wave") => ({ bot_id: `${symbol}:${strategy}:5m`, symbol, running: true, config: { strategy } });
const analytics = { total_trades: 12, win_rate: 58.333, net_profit: 40.5, profit_factor: 1.8 };

function mount(answers: Answers, time = WEDNESDAY_1400) {
  vi.setSystemTime(time);
  answerFrom(vi.mocked(invoke), answers);
  renderWithClient(<LiveTradingStatus />);
}
const tile = (id: string) => screen.getByTestId(id);
const text = (id: string) => screen.getByTestId(id).textContent;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  for (const level of ["error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAgentStore.setState({ phase: "idle" });
  useSettingsStore.setState({ activeMarkets: ["commodities"], autoTrade: false });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("commodities only: no EURUSD bot or trade; metals by prefix and by name", async () => {
  mount({
    bot_get_status: { bots: ["EURUSD", "XAUUSD", "XAGUSD", "GOLD", "SILVER"].map((s) => bot(s)) },
    trades_get_open: { trades: [{ symbol: "EURUSD", profit_loss: 9 }, { symbol: "XAUUSD", profit_loss: 3 }] },
    analytics_overall: analytics,
  });
  await waitFor(() => expect(screen.getAllByTestId("bot-line")).toHaveLength(4));
  const lines = screen.getAllByTestId("bot-line").map((l) => l.textContent);
  expect(lines).toEqual([
    "XAUUSD· canonical_rsi_waveOptimal",
    "XAGUSD· canonical_rsi_waveOptimal",
    "GOLD· canonical_rsi_waveOptimal",
    "SILVER· canonical_rsi_waveOptimal",
  ]);
  expect(text("open-total")).toBe("+3.00");
  expect(within(tile("tile-bots")).getByText("Live Trading")).toBeTruthy();
});

it("P/L 0 and -5: half the bar each way, 1W without a sum, 1L -5.00, total -5.00 in red", async () => {
  mount({ trades_get_open: { trades: [{ symbol: "XAUUSD", profit_loss: 0 }, { symbol: "XAUUSD", profit_loss: -5 }] } });
  await waitFor(() => expect(text("open-total")).toBe("-5.00"));
  expect(screen.getByTestId("open-total").className).toContain("text-loss");
  expect(tile("tile-open").dataset.glow).toBe("red");
  expect(screen.getByTestId("bar-win").style.width).toBe("50%");
  expect(screen.getByTestId("bar-loss").style.width).toBe("50%");
  expect([text("winners"), text("losers")]).toEqual(["1W", "1L -5.00"]);
});

it.each([
  ["Wed 14:00 UTC, no bot", WEDNESDAY_1400, false, "Peak Hours (London-NY)", "text-profit", "London + New York"],
  ["Wed 21:30 UTC with auto-trade", new Date("2025-01-15T21:30:00Z"), true, "Off-hours", "text-warning", "Auto-trade on"],
  ["Wed 21:30 UTC without", new Date("2025-01-15T21:30:00Z"), false, "Off-hours", "text-warning", "Waiting..."],
  ["Tue 03:00 UTC", new Date("2025-01-14T03:00:00Z"), false, "Asian Session", "text-accent-cyan", "Asian"],
  ["Sat 12:00 UTC", new Date("2025-01-18T12:00:00Z"), false, "Market Closed", "text-loss", "Opens in 34h 0m 0s"],
])("%s: %s", async (_, time, autoTrade, label, colour, sub) => {
  useSettingsStore.setState({ autoTrade });
  mount({}, time);
  expect(text("session-label")).toBe(label);
  expect(screen.getByTestId("session-label").className).toContain(colour);
  expect(text("session-sub")).toBe(sub);
});

it("before the first answer: -- and No data; then the figures", async () => {
  let release!: (v: unknown) => void;
  mount({ analytics_overall: () => new Promise((r) => (release = r)) });
  expect([text("winrate-value"), text("winrate-sub"), text("net-value"), text("net-sub")]).toEqual(["--", "No data", "--", "No data"]);
  expect(screen.getByTestId("winrate-value").className).toContain("text-muted-foreground");
  await waitFor(() => expect(release).toBeDefined());
  release({ total_trades: 3, win_rate: 33.333, net_profit: -12.3, profit_factor: null });
  await waitFor(() => expect(text("net-value")).toBe("$-12.30"));
  expect([text("winrate-value"), text("winrate-sub"), text("net-sub")]).toEqual(["33.3%", "3 trades", "PF: --"]);
  expect(screen.getByTestId("winrate-value").className).toContain("text-loss");
  expect(screen.getByTestId("net-value").className).toContain("text-loss");
  expect(tile("tile-net").dataset.glow).toBe("red");
});

it("phase analyzing without a bot: a spinning magnifier and Analyzing", () => {
  useAgentStore.setState({ phase: "analyzing" });
  mount({});
  const header = within(tile("tile-bots"));
  expect(header.getByText("Analyzing").className).toContain("text-primary");
  expect(header.getByTestId("tile-icon").dataset.spin).toBe("true");
});

it("every command refused: the figures as the performance card shows a refusal, and each refusal under the tiles", async () => {
  mount({});
  await waitFor(() => expect(screen.getAllByTestId("command-error")).toHaveLength(3));
  expect(screen.getAllByTestId("command-error").map((e) => e.textContent)).toEqual([
    "analytics_overall is not available in this build",
    "trades_get_open is not available in this build",
    "bot_get_status is not available in this build",
  ]);
  expect(within(tile("tile-open")).getByText("No P/L")).toBeTruthy();
  expect([text("winrate-value"), text("winrate-sub"), text("net-value"), text("net-sub")]).toEqual([
    "--",
    "0 trades",
    "--",
    "PF: --",
  ]);
});

// The same answer to the card and the tiles: the card's four tiles, then the
// status tiles' win rate, its line, the net and its line, with the colours of
// the two net figures and of the tiles' win rate.
it.each([
  ["an open trade, none closed",
    { total_trades: 0, open_trades: 1, win_rate: 0, net_profit: 0, profit_factor: 0, realized_pl: 0, unrealized_pl: -0.42 },
    ["Total Trades11 open", "Win Rate--", "Net P/L$-0.42R: $0.00 | U: $-0.42", "Profit Factor--"],
    ["--", "1 trades", "$-0.42", "PF: --"], ["text-loss", "text-loss", "text-muted-foreground"]],
  ["no trade at all",
    { total_trades: 0, open_trades: 0, win_rate: 0, net_profit: 0, profit_factor: 0, realized_pl: 0, unrealized_pl: 0 },
    ["Total Trades0", "Win Rate--", "Net P/L--", "Profit Factor--"],
    ["--", "0 trades", "--", "PF: --"], ["text-profit", "text-profit", "text-muted-foreground"]],
  ["closed and open",
    { total_trades: 2, open_trades: 1, win_rate: 50, net_profit: 5, profit_factor: 1.2, realized_pl: 8, unrealized_pl: -3 },
    ["Total Trades31 open", "Win Rate50.0%", "Net P/L$5.00R: $8.00 | U: $-3.00", "Profit Factor1.20"],
    ["50.0%", "3 trades", "$5.00", "PF: 1.20"], ["text-profit", "text-profit", "text-profit"]],
  ["two closed, both lost",
    { total_trades: 2, open_trades: 0, win_rate: 0, net_profit: -4, profit_factor: 0, realized_pl: -4, unrealized_pl: 0 },
    ["Total Trades2", "Win Rate0.0%", "Net P/L$-4.00", "Profit Factor0.00"],
    ["0.0%", "2 trades", "$-4.00", "PF: 0.00"], ["text-loss", "text-loss", "text-loss"]],
  ["four closed, all won",
    { total_trades: 4, open_trades: 0, win_rate: 100, net_profit: 40, profit_factor: null, realized_pl: 40, unrealized_pl: 0 },
    ["Total Trades4", "Win Rate100.0%", "Net P/L$40.00", "Profit Factor--"],
    ["100.0%", "4 trades", "$40.00", "PF: --"], ["text-profit", "text-profit", "text-profit"]],
])("%s: the card and the tiles say the same", async (_name, answer, card, tiles, colours) => {
  answerFrom(vi.mocked(invoke), { analytics_overall: answer });
  renderWithClient(
    <>
      <PerformanceCard />
      <LiveTradingStatus />
    </>,
  );
  const cardTiles = () => within(screen.getByTestId("performance-card")).getAllByTestId("perf-tile").map((t) => t.textContent);
  await waitFor(() => expect(text("winrate-sub")).toBe(tiles[1]));
  expect(cardTiles()).toEqual(card);
  expect([text("winrate-value"), text("winrate-sub"), text("net-value"), text("net-sub")]).toEqual(tiles);
  const cardNet = within(screen.getByTestId("performance-card")).getAllByTestId("perf-value")[2]!;
  const colourOf = (e: HTMLElement) => ["text-profit", "text-loss", "text-muted-foreground"].find((c) => e.className.includes(c));
  expect([colourOf(cardNet), colourOf(screen.getByTestId("net-value")), colourOf(screen.getByTestId("winrate-value"))])
    .toEqual(colours);
});
