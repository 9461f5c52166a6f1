import { beforeEach, describe, expect, it, vi } from "vitest";
import { GOLD_EW_RSI_DEFAULTS, createSettingsStore, defaultSettings, loadSettings, marketFilter } from "./settings";

beforeEach(() => localStorage.clear());

const stored = () => JSON.parse(localStorage.getItem("kavrix-config") ?? "null");

describe("loading the settings", () => {
  const defaults = defaultSettings();
  it.each([
    ["nothing stored", undefined, {}],
    ["unparsable", "{not json", {}],
    ["not an object", "[1,2]", {}],
    ["a stored field replaces the default whole", { budget: { maxAmount: 500 } }, { budget: { maxAmount: 500 } }],
    ["thresholds, autoTrade and the wave switch start at their defaults",
      { thresholds: { minConfidence: 90, minSuccessRate: 80 }, autoTrade: false, elliottWaveRsiEnabled: true }, {}],
    ["null fields fall back", { leverage: null, news: null, activeMarkets: null, scalpingMode: null }, {}],
    // A field of another JSON type than its default would break every render.
    ["null or mistyped fields of the first group fall back",
      { budget: null, tpsl: "x", lotSize: "0.1", tradingMode: 3, maxOpenPositions: [5] }, {}],
    ["mistyped fields fall back", { activeMarkets: "forex", marketMode: ["forex"], expertMode: "yes" }, {}],
    ["stored values of the right type stay",
      { lotSize: 0.2, leverage: 5, activeMarkets: ["forex"], marketMode: "forex", scalpingMode: true },
      { lotSize: 0.2, leverage: 5, activeMarkets: ["forex"], marketMode: "forex", scalpingMode: true }],
  ])("%s", (_name, value, changed) => {
    if (value !== undefined) {
      localStorage.setItem("kavrix-config", typeof value === "string" ? value : JSON.stringify(value));
    }
    const { pairTpSl, ...record } = loadSettings();
    expect(record).toEqual({ ...defaults, ...changed });
    expect(pairTpSl).toEqual({});
  });

  it("merges a stored goldEwRsi key by key over the 52 defaults", () => {
    localStorage.setItem("kavrix-config", JSON.stringify({ goldEwRsi: { engine: "canonical", rsiPeriodH1: null } }));
    const { goldEwRsi } = loadSettings();
    expect(Object.keys(GOLD_EW_RSI_DEFAULTS)).toHaveLength(52);
    expect(goldEwRsi).toEqual({ ...GOLD_EW_RSI_DEFAULTS, engine: "canonical" });
  });

  it.each([
    ["absent", null, {}],
    ["unparsable", "{", {}],
    ["a map", '{"EURUSD":{"takeProfit":1}}', { EURUSD: { takeProfit: 1 } }],
  ])("pair map %s", (_name, value, expected) => {
    if (value !== null) localStorage.setItem("kavrix-pair-tpsl", value);
    expect(loadSettings().pairTpSl).toEqual(expected);
  });

  it.each([
    ["legacy keys alone move", { "brontel-config": '{"lotSize":0.3}', "brontel-pair-tpsl": "{}" },
      { "kavrix-config": '{"lotSize":0.3}', "kavrix-pair-tpsl": "{}" }],
    ["with both present the legacy key stays untouched",
      { "brontel-config": '{"lotSize":0.3}', "kavrix-config": '{"lotSize":0.4}' },
      { "brontel-config": '{"lotSize":0.3}', "kavrix-config": '{"lotSize":0.4}' }],
  ])("%s", (_name, before, after) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    loadSettings();
    const now = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));
    expect(now).toEqual(after);
  });

  it("a failing storage yields the defaults", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { pairTpSl, ...record } = loadSettings();
    expect(record).toEqual(defaults);
    expect(pairTpSl).toEqual({});
  });
});

describe("settings actions", () => {
  it("the next persisted change writes the load-time thresholds, autoTrade and wave switch", () => {
    localStorage.setItem("kavrix-config", JSON.stringify({ thresholds: { minConfidence: 90 }, autoTrade: false }));
    const store = createSettingsStore();
    store.getState().setLotSize(0.02);
    expect(stored()).toEqual({ ...defaultSettings(), lotSize: 0.02 });
  });

  it("with nothing stored every market counts: no analytics filter", () => {
    const { activeMarkets } = createSettingsStore().getState();
    expect([activeMarkets, marketFilter(activeMarkets)]).toEqual([["commodities", "forex"], undefined]);
  });

  it.each([
    ["drops gold from both", ["commodities", "forex"], "commodities", ["forex"], "forex"],
    ["drops forex from both", ["commodities", "forex"], "forex", ["commodities"], "commodities"],
    ["adds forex to gold", ["commodities"], "forex", ["commodities", "forex"], "forex"],
    ["adds gold to forex", ["forex"], "commodities", ["forex", "commodities"], "commodities"],
  ])("toggleMarket %s and names the newest mode", (_name, before, market, after, mode) => {
    localStorage.setItem("kavrix-config", JSON.stringify({ activeMarkets: before }));
    const store = createSettingsStore();
    store.getState().toggleMarket(market);
    expect([store.getState().activeMarkets, store.getState().marketMode]).toEqual([after, mode]);
    expect([stored().activeMarkets, stored().marketMode]).toEqual([after, mode]);
  });

  it("toggleMarket keeps the only market", () => {
    localStorage.setItem("kavrix-config", JSON.stringify({ activeMarkets: ["commodities"] }));
    const store = createSettingsStore();
    store.getState().toggleMarket("commodities");
    expect(store.getState().activeMarkets).toEqual(["commodities"]);
    expect(stored()).toEqual({ activeMarkets: ["commodities"] });
  });

  it("per-pair take profit and stop loss", () => {
    const store = createSettingsStore();
    const { tpsl } = store.getState();
    store.getState().setPairTpSl("EURUSD", { takeProfit: 0.002 });
    expect(store.getState().getTpSlForPair("EURUSD")).toEqual({ ...tpsl, takeProfit: 0.002 });
    expect(store.getState().getTpSlForPair("GBPUSD")).toBe(tpsl);
    expect(JSON.parse(localStorage.getItem("kavrix-pair-tpsl")!)).toEqual({ EURUSD: { ...tpsl, takeProfit: 0.002 } });
    expect(localStorage.getItem("kavrix-config")).toBeNull();
    expect(store.getState().userHasModifiedAiSuggestions).toBe(true);

    const suggestion = { takeProfit: 0.01, takeProfitType: "percentage", stopLoss: 0.005, stopLossType: "percentage", isAiSuggested: false };
    store.getState().applyAiSuggestion("XAUUSD", suggestion);
    expect(store.getState().tpsl).toEqual({ ...suggestion, isAiSuggested: true });
    expect(stored().tpsl).toEqual({ ...suggestion, isAiSuggested: true });
    expect(JSON.parse(localStorage.getItem("kavrix-pair-tpsl")!).XAUUSD).toEqual({ ...suggestion, isAiSuggested: true });
    expect(store.getState().userHasModifiedAiSuggestions).toBe(false);

    store.getState().setTpSl({ stopLoss: 0.001 });
    expect(store.getState().tpsl).toEqual({ ...suggestion, stopLoss: 0.001, isAiSuggested: false });
  });

  it("merging actions and the gold defaults", () => {
    const store = createSettingsStore();
    store.getState().setBudget({ profitTarget: 50 });
    store.getState().setGoldEwRsi({ engine: "canonical" });
    expect(stored().budget).toEqual({ maxAmount: 1000, profitTarget: 50, lossTarget: null });
    expect(stored().goldEwRsi.engine).toBe("canonical");
    store.getState().resetGoldEwRsiToDefaults();
    expect(store.getState().goldEwRsi).toEqual(GOLD_EW_RSI_DEFAULTS);
  });

  it("a failing write leaves the state changed", () => {
    const store = createSettingsStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    store.getState().setLeverage(3);
    expect(store.getState().leverage).toBe(3);
  });
});

describe("marketFilter", () => {
  it.each([
    [["commodities"], "XAU*,XAG*"],
    [["forex"], "!XAU*,!XAG*"],
    [["commodities", "forex"], undefined],
    [[], undefined],
  ])("%j", (markets, expected) => {
    expect(marketFilter(markets)).toBe(expected);
  });
});
