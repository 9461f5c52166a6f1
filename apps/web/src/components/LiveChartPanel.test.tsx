import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { goldParams } from "@/lib/liveChart";
import { createQueryClient } from "@/queryClient";
import { GOLD_EW_RSI_DEFAULTS, useSettingsStore } from "@/stores/settings";
import { LiveChartPanel } from "./LiveChartPanel";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));
// The drawing has its own tests; here the card hands it candles.
vi.mock("./WaveChart", () => ({
  WaveChart: (p: { candles: unknown[]; rsiSeries: unknown[] }) => (
    <div data-testid="wave-chart" data-candles={p.candles.length} data-rsi={p.rsiSeries.filter((v) => v !== null).length} />
  ),
}));

const invokeMock = vi.mocked(invoke);
let answers: Record<string, unknown>;
const sent = () => invokeMock.mock.calls.map(([command, args]) => ({ command, args }));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useSettingsStore.setState({ goldEwRsi: { ...GOLD_EW_RSI_DEFAULTS } });
  answers = {};
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command) => {
    const answer = answers[command];
    if (answer === undefined || typeof answer === "string") throw answer ?? `Command ${command} not found`;
    return answer;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(1));
const mount = () => render(<QueryClientProvider client={createQueryClient()}><LiveChartPanel /></QueryClientProvider>);

it("gold mode sends the analysis request at mount and every 5 s; a new TF loads at once", async () => {
  mount();
  await settle();
  expect(sent()).toEqual([
    { command: "gold_get_analysis", args: { symbol: "XAUUSD", count: 2000, timeframe: "1m", params: goldParams(GOLD_EW_RSI_DEFAULTS) } },
  ]);
  await act(() => vi.advanceTimersByTimeAsync(5000));
  expect(sent()).toHaveLength(2);
  fireEvent.change(screen.getByLabelText("TF"), { target: { value: "5m" } });
  await settle();
  expect(sent()).toHaveLength(3);
  expect(sent()[2].args).toMatchObject({ timeframe: "5m" });
  act(() => useSettingsStore.getState().setGoldEwRsi({ engine: "canonical" }));
  await settle();
  expect(sent()[3].args).toMatchObject({ timeframe: "5m", params: { engine_canonical: 1, engine_rsi_wave: 0 } });
});

it("a refused analysis falls back quietly: only the empty chart shows", async () => {
  answers.gold_get_analysis = "Failed to fetch candles for XAUUSD: Connection error: no EA connected";
  mount();
  await settle();
  expect(screen.queryByTestId("chart-error")).toBeNull();
  expect(screen.queryByText(/Failed to fetch chart/)).toBeNull();
  expect(screen.getByText("No candle data available.")).toBeTruthy();
  expect(screen.getByText("XAUUSD with canonical EW+RSI annotations (mirrors Gold panel)")).toBeTruthy();
});

it("gold candles show with RSI; fewer than 15 leave the RSI empty", async () => {
  const bars = (n: number) => Array.from({ length: n }, (_, i) => [1000 + 60 * i, 1, 2, 0.5, 1 + i]);
  answers.gold_get_analysis = { valid: true, candles: bars(16), candles_start_index: 0, extra: {} };
  mount();
  await settle();
  expect(screen.getByTestId("wave-chart").dataset).toMatchObject({ candles: "16", rsi: "2" });
  expect(screen.queryByTestId("chart-error")).toBeNull();
  answers.gold_get_analysis = { valid: true, candles: bars(14), extra: {} };
  fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
  await settle();
  expect(screen.getByTestId("wave-chart").dataset).toMatchObject({ candles: "14", rsi: "0" });
});

it("forex mode: USDJPY 4H asks for 500 candles; a refusal is shown; the gold chart stays per mode", async () => {
  answers.gold_get_analysis = { valid: true, candles: [[1000, 1, 2, 0.5, 1.5]], extra: {} };
  mount();
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Forex" }));
  await settle();
  fireEvent.change(screen.getByLabelText("Pair"), { target: { value: "USDJPY" } });
  fireEvent.change(screen.getByLabelText("TF"), { target: { value: "4h" } });
  await settle();
  expect(sent().at(-1)).toEqual({ command: "get_candles", args: { symbol: "USDJPY", timeframe: "4h", count: 500 } });
  expect(screen.getByText("USDJPY candles + RSI(14)")).toBeTruthy();
  expect(screen.getByTestId("chart-error").textContent).toBe("Failed to fetch chart: Command get_candles not found");
  expect(screen.getByText("No candle data available.")).toBeTruthy();

  answers.get_candles = {
    candles: [
      { time: "2025-01-15T10:00:00+00:00", open: 150, high: 151, low: 149, close: 150.5 },
      { time: "bad", open: 150, high: 151, low: 149, close: 150.5 },
    ],
  };
  fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
  await settle();
  expect(screen.getByTestId("wave-chart").dataset.candles).toBe("1");
  expect(screen.queryByTestId("chart-error")).toBeNull();
  expect(screen.getByTestId("last-load").textContent).toMatch(/^\d\d:\d\d:\d\d$/);
  fireEvent.click(screen.getByRole("button", { name: "Gold" }));
  // Until its next load answers, gold mode shows the gold candles it had.
  expect(screen.getByTestId("wave-chart").dataset.candles).toBe("1");
  expect(screen.queryByLabelText("Pair")).toBeNull();
});
