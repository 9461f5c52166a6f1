import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { COLORS, priceScaleFormat, WaveChart, type WaveChartProps } from "./WaveChart";

// A recording stand-in for the chart library: what is drawn, and what is still on the chart.
const rec = vi.hoisted(() => {
  type Line = { options: Record<string, unknown>; removed: boolean };
  const state = {
    charts: [] as {
      removed: boolean;
      series: { lines: Line[]; markers: unknown[]; data: unknown[]; options: Record<string, unknown> }[];
    }[],
  };
  const makeSeries = () => {
    const s = { lines: [] as Line[], markers: [] as unknown[], data: [] as unknown[], options: {} as Record<string, unknown> };
    return {
      rec: s,
      setData: (d: unknown[]) => void (s.data = d),
      applyOptions: (o: Record<string, unknown>) => void Object.assign(s.options, o),
      createPriceLine(options: Record<string, unknown>) {
        const line = { options, removed: false };
        s.lines.push(line);
        return line;
      },
      removePriceLine: (line: Line) => void (line.removed = true),
      // Every time and price converts, so each label is placed.
      priceToCoordinate: (p: number) => p,
    };
  };
  const createChart = () => {
    const chart = { removed: false, series: [] as ReturnType<typeof makeSeries>["rec"][] };
    state.charts.push(chart);
    const timeScale = {
      timeToCoordinate: (t: number) => t,
      subscribeVisibleLogicalRangeChange() {},
      unsubscribeVisibleLogicalRangeChange() {},
      subscribeVisibleTimeRangeChange() {},
      unsubscribeVisibleTimeRangeChange() {},
      setVisibleLogicalRange() {},
      fitContent() {},
    };
    return {
      addSeries() {
        const s = makeSeries();
        chart.series.push(s.rec);
        return s;
      },
      timeScale: () => timeScale,
      applyOptions() {},
      remove: () => void (chart.removed = true),
    };
  };
  const createSeriesMarkers = (series: { rec: { markers: unknown[] } }) => ({
    setMarkers: (m: unknown[]) => void (series.rec.markers = m),
  });
  return { state, createChart, createSeriesMarkers };
});

vi.mock("lightweight-charts", () => ({
  createChart: rec.createChart,
  createSeriesMarkers: rec.createSeriesMarkers,
  CandlestickSeries: "Candlestick",
  LineSeries: "Line",
  ColorType: { Solid: "solid" },
  CrosshairMode: { Normal: 0 },
  LineStyle: { Solid: 0, Dotted: 1, Dashed: 2, LargeDashed: 3, SparseDotted: 4 },
}));

beforeEach(() => void (rec.state.charts = []));
afterEach(cleanup);

const candles = Array.from({ length: 20 }, (_, i) => ({ time: 1000 + 60 * i, open: 2340, high: 2350, low: 2330, close: 2345 + i }));

const analysis: WaveChartProps = {
  symbol: "XAUUSD",
  candles,
  candlesStartIndex: 100,
  impulsePoints: [
    { index: 99, price: 2330, label: "W0" }, // before the first candle sent
    { index: 101, price: 2330, label: "W1" },
    { index: 104, price: 2350, label: "W3", is_high: true },
    { index: 106, price: 2331, label: "WB" },
    { index: 108, price: 2349, label: "WX" },
  ],
  fibRetracements: [
    { price: 2338, ratio: 0.618, touched: true },
    { price: 2336, ratio: 0.382, touched: false },
    { price: 2360, ratio: 1.272, touched: false },
  ],
  fibExpansions: [{ price: 2370, ratio: 1.618, touched: false }],
  rsiSeries: [55, 60],
  rsiWavePoints: [{ index: 110, value: 70, label: "WA", is_peak: true }],
  htfTimeframe: "1h",
  htfImpulsePoints: [
    { index: 102, price: 2345.671, label: "W1", is_high: true },
    { index: 103, price: 2345.674, label: "W5", is_high: true },
  ],
  htfCorrection: [{ index: 105, price: 2332, label: "WC" }],
  htfFibRetracements: [{ price: 2320, ratio: 1.272, touched: false }],
  htfFibExpansions: [{ price: 2380, ratio: 1.618, touched: false }],
  roundNumberLevels: [{ price: 2300 }],
  sessionLevels: [
    { price: 2355, session: "London", kind: "high" },
    { price: 2325, session: "NY", kind: "low" },
    { price: 2310, session: "Asia", kind: "high" },
  ],
  height: 460,
};

const priceChart = () => rec.state.charts[0];
const candleSeries = () => priceChart().series[0];
const liveLines = () => candleSeries().lines.filter((l) => !l.removed).map((l) => l.options);
const byTitle = (title: string) => liveLines().find((l) => l.title === title);
const floating = () => [...document.querySelectorAll("[data-floating]")].map((e) => e.textContent);

it("levels carry their titles, colours and styles", () => {
  render(<WaveChart {...analysis} />);
  expect(byTitle("61.8% R")).toMatchObject({ color: COLORS.corrective, lineStyle: 2, axisLabelVisible: true });
  expect(byTitle("38.2% R")).toMatchObject({ color: COLORS.grey, lineStyle: 2 });
  expect(byTitle("127.2% E")).toMatchObject({ lineStyle: 2 });
  expect(byTitle("161.8% E")).toMatchObject({ color: COLORS.blue, lineStyle: 1 });
  // For the higher timeframe the list, not the ratio, decides the letter.
  expect(byTitle("1H 127.2% R")).toMatchObject({ color: COLORS.cyan, lineStyle: 2 });
  expect(byTitle("1H 161.8% E")).toMatchObject({ color: COLORS.cyan, lineStyle: 1 });
  expect(byTitle("London H")).toMatchObject({ color: COLORS.other, lineStyle: 2 });
  expect(byTitle("NY L")).toMatchObject({ color: COLORS.orange });
  expect(byTitle("Asia H")).toMatchObject({ color: COLORS.violet });
  expect(liveLines().find((l) => l.price === 2300)).toMatchObject({ title: "", axisLabelVisible: false, lineStyle: 1 });
  // Two HTF points in one cent make one line; the correction point its own.
  expect(liveLines().filter((l) => String(l.title).startsWith("1H ") && !String(l.title).includes("%")).map((l) => l.title)).toEqual([
    "1H 1",
    "1H C",
  ]);
});

it("markers form one set sorted by time; a point before the start gets neither marker nor label", () => {
  render(<WaveChart {...analysis} />);
  const markers = candleSeries().markers as { time: number; color: string; size: number; position: string }[];
  expect(markers.map((m) => m.time)).toEqual([1060, 1120, 1180, 1240, 1300, 1360, 1480]);
  expect(markers.map((m) => m.color)).toEqual([
    COLORS.motive, COLORS.cyan, COLORS.cyan, COLORS.motive, COLORS.cyan, COLORS.corrective, COLORS.other,
  ]);
  expect(markers[3]).toMatchObject({ position: "aboveBar", size: 0.5 });
  expect(markers[0]).toMatchObject({ position: "belowBar" });
  // Wave labels (WX none), HTF in Roman numerals, fib edge texts, the RSI wave in lower case.
  expect(floating()).toEqual([
    "1", "3", "B", "I", "V", "C",
    "61.8% R", "38.2% R", "127.2% E", "161.8% E",
    "a",
  ]);
});

it("the RSI pane has its reference lines and a one-decimal line", () => {
  render(<WaveChart {...analysis} />);
  const rsiSeries = rec.state.charts[1].series[0];
  expect(rsiSeries.lines.map((l) => l.options.title)).toEqual(["30", "50", "70"]);
  // Blank bars before the first value keep both panes on the same logical axis.
  const data = rsiSeries.data as { time: number; value?: number }[];
  expect(data).toHaveLength(candles.length);
  expect(data.filter((d) => d.value !== undefined)).toEqual([{ time: 2080, value: 55 }, { time: 2140, value: 60 }]);
});

it("refreshes replace what was drawn; unmount disposes both charts", () => {
  const view = render(<WaveChart {...analysis} />);
  const once = { lines: liveLines().length, markers: candleSeries().markers.length, labels: floating().length };
  for (let i = 0; i < 3; i++) view.rerender(<WaveChart {...analysis} candles={[...candles]} />);
  expect({ lines: liveLines().length, markers: candleSeries().markers.length, labels: floating().length }).toEqual(once);
  expect(rec.state.charts).toHaveLength(2);
  view.unmount();
  expect(rec.state.charts.map((c) => c.removed)).toEqual([true, true]);
});

it.each([
  ["EURUSD", 5, 0.00001],
  ["USDJPY", 3, 0.001],
  ["EURJPY", 3, 0.001],
  ["XAUUSD", 2, 0.01],
  ["GBPUSD", 5, 0.00001],
])("%s: the price scale has %i decimals", (symbol, precision, minMove) => {
  expect(priceScaleFormat(symbol)).toEqual({ type: "price", precision, minMove });
  const { rerender } = render(<WaveChart symbol="XAUUSD" candles={candles} height={460} />);
  rerender(<WaveChart symbol={symbol} candles={candles} height={460} />);
  // The candles are the price pane's first series: the scale takes their format.
  expect(rec.state.charts[0].series[0].options.priceFormat).toEqual({ type: "price", precision, minMove });
});
