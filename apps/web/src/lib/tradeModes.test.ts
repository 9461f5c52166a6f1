import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildCellConfig,
  cellKey,
  isUniverseCell,
  profileCells,
  readLastAppliedProfile,
  startProfileBundle,
  writeLastAppliedProfile,
} from "./tradeModes";

type Call = { body: string; at: number };

let calls: Call[] = [];
let inFlight = 0;
let overlapped = false;

// A host whose bot_start takes a while to answer, so overlapping starts show.
function stubBotStart(answer: (config: { symbol: string; tag: string; strategy: string }) => unknown) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (_url: string, init: RequestInit) => {
      inFlight += 1;
      if (inFlight > 1) overlapped = true;
      calls.push({ body: String(init.body), at: calls.length });
      await new Promise((r) => setTimeout(r, 1));
      inFlight -= 1;
      const { config } = JSON.parse(String(init.body));
      return new Response(JSON.stringify(answer(config)));
    }),
  );
}

beforeEach(() => {
  calls = [];
  inFlight = 0;
  overlapped = false;
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

const keys = (profile: "conservative" | "standard", scalping = false) => profileCells(profile, scalping).map(cellKey);
const params = (pair: string, tf: string, profile: "conservative" | "standard") =>
  (buildCellConfig({ pair, tf, strategy: "canonical_rsi_wave" }, profile).strategy_indicator_params as
    Record<string, Record<string, number>>).canonical_rsi_wave;

describe("profiles", () => {
  it("conservative XAUUSD 5m sends exactly its configuration", () => {
    const [first] = profileCells("conservative", false);
    expect(JSON.stringify({ config: buildCellConfig(first, "conservative") })).toBe(
      '{"config":{"symbol":"XAUUSD","tag":"5m","lot_size":0.05,"time_interval":15,"timeframe":"5m",' +
        '"strategy":"canonical_rsi_wave","strategy_window":1500,"trading_mode":"sequential","max_open_positions":1,' +
        '"max_loss_limit":1000,"stop_loss":10,"stop_loss_type":"percentage","take_profit":10,' +
        '"take_profit_type":"percentage","strategy_indicator_params":{"canonical_rsi_wave":{"rsi_threshold":7,' +
        '"rr":3,"min_confidence":0.5,"setup_filter":0,"setup_kind":0,"sl_atr_k":0,"fixed_sl_pips":80}}}}',
    );
  });

  it("the conservative bundle", () => {
    expect(keys("conservative", true)).toEqual([
      "XAUUSD:canonical_rsi_wave:5m",
      "XAUUSD:canonical_rsi_wave:15m",
      "XAUUSD:canonical_rsi_wave:30m",
      "GBPUSD:canonical_rsi_wave:5m",
    ]);
  });

  it("the standard bundle: 37 universe cells, then the EW-RSI cell, then scalping when on", () => {
    const standard = keys("standard");
    expect(standard).toHaveLength(38);
    expect(standard.slice(0, 5)).toEqual([
      "XAUUSD:canonical_rsi_wave:1m",
      "XAUUSD:canonical_rsi_wave:5m",
      "XAUUSD:canonical_rsi_wave:15m",
      "XAUUSD:canonical_rsi_wave:30m",
      "EURUSD:canonical_rsi_wave:1m",
    ]);
    expect(standard.at(-1)).toBe("XAUUSD:canonical_ewrsi:1m");
    for (const missing of ["USDJPY:canonical_rsi_wave:1m", "AUDUSD:canonical_rsi_wave:1m", "GBPJPY:canonical_rsi_wave:5m"]) {
      expect(standard).not.toContain(missing);
    }
    expect(keys("standard", true)).toEqual([...standard, "XAUUSD:scalping:1m"]);
  });

  it.each([
    ["XAUUSD 1m takes the default row", "XAUUSD", "1m", "standard",
      { rsi_threshold: 5, rr: 2, min_confidence: 0.5, setup_filter: 0, setup_kind: 0, sl_atr_k: 1, fixed_sl_pips: 0 }],
    ["GBPUSD 5m standard: the cell row", "GBPUSD", "5m", "standard",
      { rsi_threshold: 10, rr: 1.5, min_confidence: 0.5, setup_filter: 1, setup_kind: 1, sl_atr_k: 0, fixed_sl_pips: 30 }],
    ["GBPUSD 5m conservative: the survivor row", "GBPUSD", "5m", "conservative",
      { rsi_threshold: 7, rr: 1.5, min_confidence: 0.5, setup_filter: 1, setup_kind: 1, sl_atr_k: 1, fixed_sl_pips: 0 }],
    ["w5rev gives setup kind 3", "XAUUSD", "5m", "standard",
      { rsi_threshold: 3, rr: 3, min_confidence: 0.5, setup_filter: 0, setup_kind: 3, sl_atr_k: 0, fixed_sl_pips: 30 }],
    ["wcrev gives setup kind 5", "EURJPY", "1m", "standard",
      { rsi_threshold: 10, rr: 2, min_confidence: 0.5, setup_filter: 0, setup_kind: 5, sl_atr_k: 1, fixed_sl_pips: 0 }],
    ["a cell without a survivor row falls back to its cell row", "EURUSD", "5m", "conservative",
      { rsi_threshold: 10, rr: 1.5, min_confidence: 0.65, setup_filter: 0, setup_kind: 0, sl_atr_k: 0, fixed_sl_pips: 30 }],
  ] as const)("%s", (_name, pair, tf, profile, expected) => {
    expect(params(pair, tf, profile)).toEqual(expected);
    expect(Object.keys(params(pair, tf, profile))).toEqual(Object.keys(expected));
  });

  it("the EW-RSI and scalping cells carry no indicator parameters", () => {
    const ewrsi = buildCellConfig({ pair: "XAUUSD", tf: "1m", strategy: "canonical_ewrsi" }, "standard");
    const scalping = buildCellConfig({ pair: "XAUUSD", tf: "1m", strategy: "scalping" }, "standard");
    expect([ewrsi.strategy_window, "strategy_indicator_params" in ewrsi]).toEqual([1500, false]);
    expect([scalping.strategy_window, "strategy_indicator_params" in scalping]).toEqual([1100, false]);
  });

  it.each([
    ["xauusd", "5M", true],
    ["USDJPY", "1m", false],
    ["AUDUSD", "1m", false],
    ["GBPJPY", "5m", false],
    ["GBPJPY", "1m", true],
    ["EURGBP", "5m", false],
    ["EURUSD", "1h", false],
  ])("isUniverseCell(%s, %s)", (pair, tf, expected) => {
    expect(isUniverseCell(pair, tf)).toBe(expected);
  });
});

describe("starting a bundle", () => {
  it("starts one cell at a time, in order", async () => {
    stubBotStart((c) => ({ ok: true, value: { bot_id: `${c.symbol}:${c.strategy}:${c.tag}` } }));
    const result = await startProfileBundle("standard", false);
    expect(result).toEqual({ profile: "standard", ok: 38, failed: 0, errors: [] });
    expect(overlapped).toBe(false);
    expect(calls.map((c) => JSON.parse(c.body).config).map((c) => `${c.symbol}:${c.strategy}:${c.tag}`)).toEqual(
      keys("standard"),
    );
  });

  it("all failing: ok 0 and one error per cell, in cell order", async () => {
    stubBotStart(() => ({ ok: false, error: "Strategy bundle not yet available: no signed bundle" }));
    const result = await startProfileBundle("conservative", false);
    expect(result).toEqual({
      profile: "conservative",
      ok: 0,
      failed: 4,
      errors: keys("conservative").map((cell) => ({ cell, error: "Strategy bundle not yet available: no signed bundle" })),
    });
  });

  it("a refused cell does not stop the rest", async () => {
    stubBotStart((c) => (c.tag === "15m" ? { ok: false, error: "refused" } : { ok: true, value: {} }));
    expect(await startProfileBundle("conservative", false)).toEqual({
      profile: "conservative",
      ok: 3,
      failed: 1,
      errors: [{ cell: "XAUUSD:canonical_rsi_wave:15m", error: "refused" }],
    });
  });
});

describe("last applied profile", () => {
  it.each([
    ["aggressive", "standard"],
    ["standard", "standard"],
    ["conservative", "conservative"],
    ["Standard", null],
    ["", null],
    [null, null],
  ])("stored %j reads back as %j", (value, expected) => {
    if (value !== null) localStorage.setItem("tradeMode.lastApplied", value);
    expect(readLastAppliedProfile()).toBe(expected);
  });

  it("writes and removes", () => {
    writeLastAppliedProfile("conservative");
    expect(localStorage.getItem("tradeMode.lastApplied")).toBe("conservative");
    writeLastAppliedProfile(null);
    expect(localStorage.getItem("tradeMode.lastApplied")).toBeNull();
  });
});
