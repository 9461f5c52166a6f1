import {
  CandlestickSeries,
  ColorType,
  CrosshairMode,
  createChart,
  createSeriesMarkers,
  type IChartApi,
  type IPriceLine,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  LineSeries,
  LineStyle,
  type LogicalRange,
  type SeriesMarker,
  type Time,
  type UTCTimestamp,
} from "lightweight-charts";
import { useEffect, useRef } from "react";
import {
  type ChartCandle,
  type FibLevel,
  fibPercent,
  fibTitle,
  htfWaveLabel,
  linePath,
  type PlacedPoint,
  paneHeights,
  placePoints,
  placeRsiPoints,
  readWaveLabel,
  rsiLine,
  rsiWaveLabel,
  type RsiWavePoint,
  type SessionLevel,
  type WavePoint,
  waveKind,
} from "@/lib/liveChart";
import { priceDigits } from "@/lib/trades";

export type WaveChartProps = {
  // Decides the price scale's decimals, as the trade list writes the symbol's prices.
  symbol: string;
  candles: ChartCandle[];
  candlesStartIndex?: number;
  impulsePoints?: WavePoint[];
  fibRetracements?: FibLevel[];
  fibExpansions?: FibLevel[];
  rsiSeries?: (number | null)[];
  rsiWavePoints?: RsiWavePoint[];
  htfTimeframe?: string;
  htfImpulsePoints?: WavePoint[];
  htfCorrection?: WavePoint[];
  htfFibRetracements?: FibLevel[];
  htfFibExpansions?: FibLevel[];
  roundNumberLevels?: { price: number }[];
  sessionLevels?: SessionLevel[];
  height: number;
};

export const COLORS = {
  up: "#22c55e",
  down: "#ef4444",
  motive: "#ef4444",
  corrective: "#eab308",
  other: "#60a5fa",
  grey: "#64748b",
  blue: "#3b82f6",
  cyan: "#22d3ee",
  cyanFaint: "rgba(34, 211, 238, 0.55)",
  sky: "#38bdf8",
  orange: "#f97316",
  violet: "#a78bfa",
  round: "rgba(148, 163, 184, 0.25)",
  pill: "rgba(15, 23, 42, 0.85)",
} as const;

const KIND_COLOR = { motive: COLORS.motive, corrective: COLORS.corrective, other: COLORS.other };

export function sessionColor(session: string): string {
  if (session === "London") return COLORS.other;
  if (session === "NY") return COLORS.orange;
  return COLORS.violet;
}

type LineSpec = { price: number; color: string; style: LineStyle; title: string; axisLabel?: boolean; width?: 1 | 2 };
type Floating = { time: number; price: number; text: string; color: string; offset: number; size: number; bold: boolean; pill: boolean };
type EdgeText = { price: number; text: string; color: string };

// Everything the price pane shows over the candles, as plain values.
export function pricePlan(p: WaveChartProps) {
  const start = p.candlesStartIndex ?? 0;
  const lines: LineSpec[] = [];
  const markers: SeriesMarker<Time>[] = [];
  const floating: Floating[] = [];
  const edge: EdgeText[] = [];

  const points = placePoints(p.impulsePoints ?? [], p.candles, start);
  for (const pt of points) {
    const kind = waveKind(pt.label);
    markers.push({ time: pt.time as UTCTimestamp, position: pt.high ? "aboveBar" : "belowBar", shape: "circle", color: KIND_COLOR[kind], size: 0.5 });
    if (kind !== "other") {
      floating.push({ time: pt.time, price: pt.price, text: readWaveLabel(pt.label), color: KIND_COLOR[kind], offset: pt.high ? -20 : 20, size: 12, bold: true, pill: true });
    }
  }
  const motivePath = linePath(points.filter((pt) => waveKind(pt.label) === "motive"));
  const correctivePath = linePath(points.filter((pt) => waveKind(pt.label) === "corrective"));

  const fib = (level: FibLevel, style: LineStyle, color: string) => {
    const title = fibTitle(level.ratio);
    lines.push({ price: level.price, color, style, title, axisLabel: true });
    const edgeColor = level.ratio > 1 ? COLORS.blue : level.touched ? COLORS.corrective : COLORS.grey;
    edge.push({ price: level.price, text: title, color: edgeColor });
  };
  for (const r of p.fibRetracements ?? []) fib(r, LineStyle.Dashed, r.touched ? COLORS.corrective : COLORS.grey);
  for (const e of p.fibExpansions ?? []) fib(e, LineStyle.Dotted, COLORS.blue);

  const htf = (p.htfTimeframe ?? "").toUpperCase() || "HTF";
  const htfImpulse = placePoints(p.htfImpulsePoints ?? [], p.candles, start);
  const htfCorrection = placePoints(p.htfCorrection ?? [], p.candles, start);
  const cents = new Set<number>();
  for (const pt of [...htfImpulse, ...htfCorrection]) {
    markers.push({ time: pt.time as UTCTimestamp, position: pt.high ? "aboveBar" : "belowBar", shape: "circle", color: COLORS.cyan, size: 0.8 });
    const cent = Math.round(pt.price * 100);
    if (!cents.has(cent)) {
      cents.add(cent);
      lines.push({ price: cent / 100, color: COLORS.cyan, style: LineStyle.Dotted, title: `${htf} ${readWaveLabel(pt.label)}`, axisLabel: true });
    }
    if (waveKind(pt.label) !== "other") {
      floating.push({ time: pt.time, price: pt.price, text: htfWaveLabel(pt.label), color: COLORS.cyan, offset: pt.high ? -42 : 42, size: 16, bold: true, pill: false });
    }
  }
  for (const r of p.htfFibRetracements ?? []) {
    lines.push({ price: r.price, color: COLORS.cyan, style: LineStyle.Dashed, title: `${htf} ${fibPercent(r.ratio)}% R`, axisLabel: true });
  }
  for (const e of p.htfFibExpansions ?? []) {
    lines.push({ price: e.price, color: COLORS.cyan, style: LineStyle.Dotted, title: `${htf} ${fibPercent(e.ratio)}% E`, axisLabel: true });
  }
  for (const r of p.roundNumberLevels ?? []) {
    lines.push({ price: r.price, color: COLORS.round, style: LineStyle.Dotted, title: "", axisLabel: false });
  }
  for (const s of p.sessionLevels ?? []) {
    lines.push({ price: s.price, color: sessionColor(s.session), style: LineStyle.Dashed, title: `${s.session} ${s.kind === "high" ? "H" : "L"}`, axisLabel: true });
  }
  markers.sort((a, b) => (a.time as number) - (b.time as number));
  return {
    lines,
    markers,
    floating,
    edge,
    motivePath,
    correctivePath,
    htfImpulsePath: linePath(htfImpulse),
    htfCorrectionPath: linePath(htfCorrection),
  };
}

export function rsiPlan(p: WaveChartProps) {
  const points: PlacedPoint[] = placeRsiPoints(p.rsiWavePoints ?? [], p.candles, p.candlesStartIndex ?? 0);
  const markers: SeriesMarker<Time>[] = points
    .map((pt) => ({ time: pt.time as UTCTimestamp, position: pt.high ? ("aboveBar" as const) : ("belowBar" as const), shape: "circle" as const, color: COLORS.sky, size: 0.5 }))
    .sort((a, b) => a.time - b.time);
  const floating: Floating[] = points.map((pt) => ({
    time: pt.time, price: pt.price, text: rsiWaveLabel(pt.label), color: COLORS.sky, offset: pt.high ? -18 : 18, size: 11, bold: true, pill: false,
  }));
  return { line: rsiLine(p.candles, p.rsiSeries ?? []), markers, floating, path: linePath(points) };
}

const layout = (height: number, width: number) => ({
  width,
  height,
  layout: { background: { type: ColorType.Solid, color: "transparent" }, textColor: "#94a3b8", fontSize: 11 },
  grid: { vertLines: { color: "rgba(148, 163, 184, 0.06)" }, horzLines: { color: "rgba(148, 163, 184, 0.06)" } },
  timeScale: { timeVisible: true, secondsVisible: false, rightOffset: 30 },
  crosshair: { mode: CrosshairMode.Normal },
  // One price-axis width for both panes keeps their bars above each other.
  rightPriceScale: { minimumWidth: 72 },
});

const dashed = (color: string, lineWidth: 1 | 2) => ({
  color, lineWidth, lineStyle: LineStyle.Dashed, priceLineVisible: false, lastValueVisible: false, crosshairMarkerVisible: false,
});

type Charts = {
  price: IChartApi;
  rsi: IChartApi;
  candles: ISeriesApi<"Candlestick">;
  motive: ISeriesApi<"Line">;
  corrective: ISeriesApi<"Line">;
  htfImpulse: ISeriesApi<"Line">;
  htfCorrection: ISeriesApi<"Line">;
  rsiLine: ISeriesApi<"Line">;
  rsiPath: ISeriesApi<"Line">;
  priceMarkers: ISeriesMarkersPluginApi<Time>;
  rsiMarkers: ISeriesMarkersPluginApi<Time>;
  priceLines: IPriceLine[];
  rsiRefs: IPriceLine[];
};

function placeLabels(
  layer: HTMLDivElement,
  chart: IChartApi,
  series: ISeriesApi<"Candlestick"> | ISeriesApi<"Line">,
  floating: Floating[],
  edge: EdgeText[],
  width: number,
) {
  const nodes: HTMLElement[] = [];
  for (const f of floating) {
    const x = chart.timeScale().timeToCoordinate(f.time as UTCTimestamp);
    const y = series.priceToCoordinate(f.price);
    if (x === null || y === null) continue;
    const el = document.createElement("span");
    el.dataset.floating = "";
    el.textContent = f.text;
    Object.assign(el.style, {
      position: "absolute", left: `${x}px`, top: `${y + f.offset}px`, transform: "translate(-50%, -50%)",
      color: f.color, fontSize: `${f.size}px`, fontWeight: f.bold ? "700" : "400", lineHeight: "1",
      padding: f.pill ? "2px 5px" : "0", borderRadius: "9999px", background: f.pill ? COLORS.pill : "transparent",
      whiteSpace: "nowrap",
    });
    nodes.push(el);
  }
  for (const e of edge) {
    const y = series.priceToCoordinate(e.price);
    if (y === null) continue;
    const el = document.createElement("span");
    el.dataset.floating = "edge";
    el.textContent = e.text;
    Object.assign(el.style, {
      position: "absolute", left: `${width - 60}px`, top: `${y}px`, transform: "translate(-100%, -50%)",
      color: e.color, fontSize: "10px", whiteSpace: "nowrap",
    });
    nodes.push(el);
  }
  layer.replaceChildren(...nodes);
}

// Candles with the analysis drawn over them, and an RSI pane below that
// scrolls and zooms with it.
// The price pane's scale and crosshair label: the symbol's decimals, one
// smallest step of them per tick.
export function priceScaleFormat(symbol: string) {
  const precision = priceDigits(symbol);
  return { type: "price" as const, precision, minMove: Number((10 ** -precision).toFixed(precision)) };
}

export function WaveChart(props: WaveChartProps) {
  const priceBox = useRef<HTMLDivElement>(null);
  const rsiBox = useRef<HTMLDivElement>(null);
  const priceLayer = useRef<HTMLDivElement>(null);
  const rsiLayer = useRef<HTMLDivElement>(null);
  const charts = useRef<Charts | null>(null);
  const relabel = useRef<() => void>(() => {});
  const { price: priceHeight, rsi: rsiHeight } = paneHeights(props.height);
  const rsiPoints = rsiLine(props.candles, props.rsiSeries ?? []).length;

  useEffect(() => {
    const box = priceBox.current!;
    const width = () => box.parentElement?.clientWidth || 800;
    const price = createChart(box, layout(priceHeight, width()));
    const rsi = createChart(rsiBox.current!, layout(rsiHeight, width()));
    const candles = price.addSeries(CandlestickSeries, {
      upColor: COLORS.up, downColor: COLORS.down, borderUpColor: COLORS.up, borderDownColor: COLORS.down,
      wickUpColor: COLORS.up, wickDownColor: COLORS.down,
    });
    const rsiLineSeries = rsi.addSeries(LineSeries, {
      color: COLORS.blue, lineWidth: 2, priceFormat: { type: "price", precision: 1, minMove: 0.1 },
    });
    const c: Charts = {
      price,
      rsi,
      candles,
      motive: price.addSeries(LineSeries, dashed(COLORS.motive, 1)),
      corrective: price.addSeries(LineSeries, dashed(COLORS.corrective, 1)),
      htfImpulse: price.addSeries(LineSeries, dashed(COLORS.cyan, 2)),
      htfCorrection: price.addSeries(LineSeries, dashed(COLORS.cyanFaint, 2)),
      rsiLine: rsiLineSeries,
      rsiPath: rsi.addSeries(LineSeries, dashed(COLORS.sky, 1)),
      priceMarkers: createSeriesMarkers(candles, []),
      rsiMarkers: createSeriesMarkers(rsiLineSeries, []),
      priceLines: [],
      rsiRefs: [
        rsiLineSeries.createPriceLine({ price: 30, color: COLORS.orange, lineStyle: LineStyle.Dashed, lineWidth: 1, axisLabelVisible: true, title: "30" }),
        rsiLineSeries.createPriceLine({ price: 50, color: COLORS.grey, lineStyle: LineStyle.Dotted, lineWidth: 1, axisLabelVisible: true, title: "50" }),
        rsiLineSeries.createPriceLine({ price: 70, color: COLORS.orange, lineStyle: LineStyle.Dashed, lineWidth: 1, axisLabelVisible: true, title: "70" }),
      ],
    };
    charts.current = c;

    // Each pane follows the other; the guard stops the echo.
    let syncing = false;
    const follow = (to: IChartApi) => (range: LogicalRange | null) => {
      if (syncing || range === null) return;
      syncing = true;
      to.timeScale().setVisibleLogicalRange(range);
      syncing = false;
    };
    const onPrice = follow(rsi);
    const onRsi = follow(price);
    const onRange = () => relabel.current();
    price.timeScale().subscribeVisibleLogicalRangeChange(onPrice);
    rsi.timeScale().subscribeVisibleLogicalRangeChange(onRsi);
    price.timeScale().subscribeVisibleTimeRangeChange(onRange);
    // The RSI pane settles after the price pane; its labels wait for it.
    rsi.timeScale().subscribeVisibleTimeRangeChange(onRange);

    let lastWidth = width();
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            const w = width();
            if (Math.abs(w - lastWidth) < 1) return;
            lastWidth = w;
            price.applyOptions({ width: w });
            rsi.applyOptions({ width: w });
            relabel.current();
          });
    if (observer && box.parentElement) observer.observe(box.parentElement);

    return () => {
      observer?.disconnect();
      price.timeScale().unsubscribeVisibleLogicalRangeChange(onPrice);
      rsi.timeScale().unsubscribeVisibleLogicalRangeChange(onRsi);
      price.timeScale().unsubscribeVisibleTimeRangeChange(onRange);
      rsi.timeScale().unsubscribeVisibleTimeRangeChange(onRange);
      charts.current = null;
      price.remove();
      rsi.remove();
    };
  }, [priceHeight, rsiHeight]);

  useEffect(() => {
    const c = charts.current;
    if (!c) return;
    const plan = pricePlan(props);
    const rsiP = rsiPlan(props);
    c.candles.applyOptions({ priceFormat: priceScaleFormat(props.symbol) });
    c.candles.setData(props.candles.map((k) => ({ ...k, time: k.time as UTCTimestamp })));
    const timed = (data: { time: number; value: number }[]) => data.map((d) => ({ time: d.time as UTCTimestamp, value: d.value }));
    c.motive.setData(timed(plan.motivePath));
    c.corrective.setData(timed(plan.correctivePath));
    c.htfImpulse.setData(timed(plan.htfImpulsePath));
    c.htfCorrection.setData(timed(plan.htfCorrectionPath));
    // Every candle time stands on the RSI axis too (blank where there is no
    // value), so both panes count the same logical bars and scroll together.
    const rsiAt = new Map(rsiP.line.map((d) => [d.time, d.value]));
    c.rsiLine.setData(
      props.candles.map((k) => {
        const value = rsiAt.get(k.time);
        return value === undefined ? { time: k.time as UTCTimestamp } : { time: k.time as UTCTimestamp, value };
      }),
    );
    c.rsiPath.setData(timed(rsiP.path));
    c.priceMarkers.setMarkers(plan.markers);
    c.rsiMarkers.setMarkers(rsiP.markers);
    // A refresh replaces what the previous one drew.
    for (const line of c.priceLines) c.candles.removePriceLine(line);
    c.priceLines = plan.lines.map((l) =>
      c.candles.createPriceLine({
        price: l.price, color: l.color, lineStyle: l.style, lineWidth: l.width ?? 1, axisLabelVisible: l.axisLabel ?? true, title: l.title,
      }),
    );
    c.price.timeScale().fitContent();
    c.rsi.timeScale().fitContent();
    relabel.current = () => {
      const w = priceBox.current?.parentElement?.clientWidth || 800;
      if (priceLayer.current) placeLabels(priceLayer.current, c.price, c.candles, plan.floating, plan.edge, w);
      if (rsiLayer.current) placeLabels(rsiLayer.current, c.rsi, c.rsiLine, rsiP.floating, [], w);
    };
    relabel.current();
  }, [
    props.candles, props.candlesStartIndex, props.impulsePoints, props.fibRetracements, props.fibExpansions,
    props.rsiSeries, props.rsiWavePoints, props.htfTimeframe, props.htfImpulsePoints, props.htfCorrection,
    props.htfFibRetracements, props.htfFibExpansions, props.roundNumberLevels, props.sessionLevels,
    props.symbol, priceHeight, rsiHeight,
  ]);

  return (
    <div data-testid="wave-chart" className="w-full">
      <div className="relative" style={{ height: priceHeight }}>
        <div ref={priceBox} data-testid="price-pane" data-candles={props.candles.length} data-price-digits={priceDigits(props.symbol)} />
        <div ref={priceLayer} className="pointer-events-none absolute inset-0 overflow-hidden" />
      </div>
      <div className="relative border-t border-border" style={{ height: rsiHeight }}>
        <div ref={rsiBox} data-testid="rsi-pane" data-points={rsiPoints} />
        <div ref={rsiLayer} className="pointer-events-none absolute inset-0 overflow-hidden" />
      </div>
    </div>
  );
}
