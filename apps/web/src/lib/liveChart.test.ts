import { describe, expect, it } from "vitest";
import { GOLD_EW_RSI_DEFAULTS } from "@/stores/settings";
import defaultParams from "../../e2e/fixtures/gold-params.json?raw";
import {
  forexCandles,
  goldCandles,
  goldParams,
  htfWaveLabel,
  linePath,
  paneHeights,
  placePoints,
  readGoldAnalysis,
  readWaveLabel,
  rsi14,
  rsiLine,
  rsiWaveLabel,
  unixSeconds,
} from "./liveChart";

describe("gold parameters", () => {
  it("the defaults send exactly the 52 keys in order, booleans as 1/0", () => {
    expect(JSON.stringify(goldParams(GOLD_EW_RSI_DEFAULTS))).toBe(defaultParams.trim());
  });

  it("engine, fib mode and setup filter map to flags", () => {
    const p = goldParams({ ...GOLD_EW_RSI_DEFAULTS, engine: "canonical", canonicalFibMode: "wide", canonicalSetupFilter: "none" });
    expect([p.engine_rsi_wave, p.engine_canonical, p.fib_mode, p.setup_filter]).toEqual([0, 1, 1, 0]);
    expect(Object.keys(p)).toHaveLength(52);
  });
});

describe("candles", () => {
  it.each([
    ["2025-01-15T10:00:00+00:00", 1736935200],
    ["2025-01-15T10:00:00.900+00:00", 1736935200],
    ["2025-01-15T12:00:00+02:00", 1736935200],
    ["not a time", null],
    [42, null],
  ])("time %s → %s", (text, seconds) => expect(unixSeconds(text)).toBe(seconds));

  it("forex candles drop an unconvertible time and read an absent list as none", () => {
    const c = (time: string) => ({ time, open: 1, high: 2, low: 0.5, close: 1.5, tick_volume: null, volume: null });
    expect(forexCandles({ candles: [c("2025-01-15T10:00:00.900+00:00"), c("not a time")] })).toEqual([
      { time: 1736935200, open: 1, high: 2, low: 0.5, close: 1.5 },
    ]);
    expect(forexCandles({ success: false, message: "x" })).toEqual([]);
  });

  it("gold candles skip short lists and a null among the first five", () => {
    const raw = [[1, 2, 3, 1, 2.5], [2, 2, null, 1, 2], [3, 2, 3, 1], [4, 2, 3, 1, 2, null], "x", [5, null, 3, 1, 2]];
    expect(goldCandles(raw).map((c) => c.time)).toEqual([1, 4]);
    expect(goldCandles(raw)[0]).toEqual({ time: 1, open: 2, high: 3, low: 1, close: 2.5 });
  });
});

describe("RSI(14)", () => {
  it("closes 1..15 then 13: none before 14, 100 at 14, 86.67 at 15", () => {
    const closes = [...Array.from({ length: 15 }, (_, i) => i + 1), 13];
    const rsi = rsi14(closes);
    expect(rsi.slice(0, 14).every((v) => v === null)).toBe(true);
    expect(rsi[14]).toBe(100);
    // gain 13/14, loss 2/14 → 100 − 100 / (1 + 6.5)
    expect(rsi[15]).toBeCloseTo(86.6667, 4);
  });

  it("14 candles give no values; a flat series counts 0 as a rise", () => {
    expect(rsi14(Array(14).fill(1)).every((v) => v === null)).toBe(true);
    expect(rsi14(Array(15).fill(1))[14]).toBe(100);
  });

  it("the line ends on the last candle and skips missing values", () => {
    const candles = [10, 20, 30].map((time) => ({ time, open: 1, high: 1, low: 1, close: 1 }));
    expect(rsiLine(candles, [null, 55])).toEqual([{ time: 30, value: 55 }]);
  });
});

describe("wave labels", () => {
  it.each([
    ["W3", "3", "3", "III"],
    ["W0", "0", "0", "0"],
    ["W1", "1", "1", "I"],
    ["W5", "5", "5", "V"],
    ["WA", "A", "a", "A"],
    ["WB", "B", "b", "B"],
    ["WX", "X", "X", "X"],
    ["peak", "peak", "peak", "peak"],
  ])("%s reads %s, on the RSI %s, on the HTF %s", (label, read, rsi, htf) => {
    expect([readWaveLabel(label), rsiWaveLabel(label), htfWaveLabel(label)]).toEqual([read, rsi, htf]);
  });

  it("points sit at index − start; one before the start or past the end is dropped", () => {
    const candles = [100, 160, 220].map((time) => ({ time, open: 10, high: 12, low: 8, close: 11 }));
    const placed = placePoints(
      [
        { index: 49, price: 12, label: "W1" },
        { index: 50, price: 12, label: "W1" },
        { index: 51, price: 9, label: "W2" },
        { index: 52, price: 9, label: "W3", is_high: true },
        { index: 53, price: 15, label: "W4" },
      ],
      candles,
      50,
    );
    expect(placed).toEqual([
      { time: 100, price: 12, label: "W1", high: true },
      { time: 160, price: 9, label: "W2", high: false },
      { time: 220, price: 9, label: "W3", high: true },
    ]);
  });

  it("a line keeps time order and the first point of a repeated time", () => {
    const p = (time: number, price: number) => ({ time, price, label: "W1", high: true });
    expect(linePath([p(3, 1), p(1, 2), p(3, 5), p(2, 3)])).toEqual([
      { time: 1, value: 2 },
      { time: 2, value: 3 },
      { time: 3, value: 1 },
    ]);
  });
});

it("panes split 460 px into 299 and 161", () => {
  expect(paneHeights(460)).toEqual({ price: 299, rsi: 161 });
});

it("an analysis without candles or extra reads as empty, start index 0", () => {
  const a = readGoldAnalysis({ valid: false, reason: "Waiting for gold analysis…", symbol: "XAUUSD", candle_count: 0 });
  expect(a.candles).toEqual([]);
  expect(a.candlesStartIndex).toBe(0);
  expect(a.impulsePoints).toEqual([]);
  const b = readGoldAnalysis({ candles: [], candles_start_index: 7, extra: { htf: { timeframe: "1h", correction: { points: [{ index: 1 }] } } } });
  expect([b.candlesStartIndex, b.htfTimeframe, b.htfCorrection.length]).toEqual([7, "1h", 1]);
});
