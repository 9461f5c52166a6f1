import { useQuery } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { lazy, Suspense, useEffect, useMemo, useState } from "react";
import { errorText, fetchGoldAnalysis, MarketDataService } from "@/api/services";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import {
  type ChartCandle,
  FOREX_PAIRS,
  forexCandles,
  type GoldOverlays,
  goldParams,
  readGoldAnalysis,
  rsi14,
  TIMEFRAMES,
} from "@/lib/liveChart";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings";

// The chart library is the page's largest part: it loads when a chart is shown.
const WaveChart = lazy(() => import("@/components/WaveChart").then((m) => ({ default: m.WaveChart })));

export type ChartMode = "gold" | "forex";

const HEIGHT = 460;
const GOLD = "XAUUSD";
const POLL_MS = 5000;

type Loaded =
  | { mode: "gold"; gold: GoldOverlays; error?: string }
  | { mode: "forex"; pair: string; candles: ChartCandle[]; error?: string };

async function load(mode: ChartMode, pair: string, tf: string, params: Record<string, number>): Promise<Loaded> {
  if (mode === "gold") {
    // A failed analysis falls back quietly (the wrapper warns on the console):
    // the card shows only that it has no candles, as without a terminal.
    const result = await fetchGoldAnalysis(GOLD, 2000, params, tf);
    return { mode, gold: readGoldAnalysis(result.data) };
  }
  const result = await MarketDataService.getData(pair, tf, 500);
  return { mode, pair, candles: forexCandles(result.data), error: result.error };
}

const selectClass = "h-7 rounded-md border border-border bg-background px-1.5 text-xs text-foreground";

// The centre column's chart: XAUUSD with the gold analysis drawn over it, or
// one currency pair with its RSI.
export function LiveChartPanel() {
  const [mode, setMode] = useState<ChartMode>("gold");
  const [pair, setPair] = useState<string>("EURUSD");
  const [tf, setTf] = useState<string>("1m");
  const gold = useSettingsStore((s) => s.goldEwRsi);
  const params = useMemo(() => goldParams(gold), [gold]);

  // A new key loads at once and restarts the 5 s cycle from there.
  const query = useQuery({
    queryKey: ["liveChart", mode, pair, tf, mode === "gold" ? params : null],
    queryFn: () => load(mode, pair, tf, params),
    refetchInterval: POLL_MS,
    retry: false,
  });

  // Each mode keeps its last candles until its next load answers.
  const [lastGold, setLastGold] = useState<GoldOverlays | null>(null);
  // The pair rides with its candles: until the next load answers, they may be another pair's.
  const [lastForex, setLastForex] = useState<{ pair: string; candles: ChartCandle[] } | null>(null);
  const [lastLoad, setLastLoad] = useState<Date | null>(null);
  useEffect(() => {
    const data = query.data;
    if (!data || query.dataUpdatedAt === 0) return;
    if (data.mode === "gold") setLastGold(data.gold);
    else setLastForex({ pair: data.pair, candles: data.candles });
    setLastLoad(new Date(query.dataUpdatedAt));
  }, [query.data, query.dataUpdatedAt]);

  const loading = query.isFetching;
  // Each load starts without an error; a refused command does not raise, yet
  // the card says why it is empty.
  const error = loading
    ? null
    : query.status === "error"
      ? errorText(query.error) || "Unknown error"
      : (query.data?.error ?? null);
  const shown = mode === "gold" ? lastGold : lastForex;
  const candles = shown?.candles ?? [];
  const rsiSeries = useMemo(() => rsi14(candles.map((c) => c.close)), [candles]);

  return (
    <Card data-testid="live-chart">
      <CardHeader className="flex flex-row flex-wrap items-start justify-between gap-3 space-y-0 p-4">
        <div className="space-y-1">
          <CardTitle className="text-base">Live Chart</CardTitle>
          <CardDescription className="text-xs">
            {mode === "gold" ? "XAUUSD with canonical EW+RSI annotations (mirrors Gold panel)" : `${pair} candles + RSI(14)`}
          </CardDescription>
        </div>
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <div className="inline-flex overflow-hidden rounded-md border border-border">
            {(["gold", "forex"] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={mode === m}
                onClick={() => setMode(m)}
                className={cn("px-2.5 py-1", mode === m ? "bg-primary text-primary-foreground" : "text-muted-foreground hover:bg-muted")}
              >
                {m === "gold" ? "Gold" : "Forex"}
              </button>
            ))}
          </div>
          {mode === "forex" && (
            <label className="flex items-center gap-1 text-muted-foreground">
              Pair
              <select aria-label="Pair" value={pair} onChange={(e) => setPair(e.target.value)} className={selectClass}>
                {FOREX_PAIRS.map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label className="flex items-center gap-1 text-muted-foreground">
            TF
            <select aria-label="TF" value={tf} onChange={(e) => setTf(e.target.value)} className={selectClass}>
              {TIMEFRAMES.map((t) => (
                <option key={t} value={t}>
                  {t.toUpperCase()}
                </option>
              ))}
            </select>
          </label>
          {lastLoad && (
            <span data-testid="last-load" className="text-muted-foreground">
              {lastLoad.toLocaleTimeString([], { hour12: false })}
            </span>
          )}
          <button
            type="button"
            onClick={() => void query.refetch()}
            disabled={loading}
            className="inline-flex items-center gap-1 rounded-md border border-border px-2 py-1 hover:bg-muted disabled:opacity-50"
          >
            <RefreshCw className={cn("h-3.5 w-3.5", loading && "animate-spin")} />
            Refresh
          </button>
        </div>
      </CardHeader>
      <CardContent className="space-y-2 p-4 pt-0">
        {error && (
          <p role="alert" data-testid="chart-error" className="text-xs text-loss">
            Failed to fetch chart: {error}
          </p>
        )}
        {candles.length > 0 ? (
          <Suspense fallback={<div style={{ height: HEIGHT }} />}>
            {mode === "gold" && lastGold ? (
              <WaveChart {...lastGold} symbol={GOLD} rsiSeries={rsiSeries} height={HEIGHT} />
            ) : (
              <WaveChart symbol={lastForex?.pair ?? pair} candles={candles} candlesStartIndex={0} rsiSeries={rsiSeries} height={HEIGHT} />
            )}
          </Suspense>
        ) : (
          <div className="flex items-center justify-center text-sm text-muted-foreground" style={{ height: HEIGHT }}>
            {loading ? "Loading chart…" : "No candle data available."}
          </div>
        )}
      </CardContent>
    </Card>
  );
}
