import { create } from "zustand";
import { readJson, writeItem } from "@/lib/storage";

export type TpSl = {
  takeProfit: number;
  takeProfitType: string;
  stopLoss: number;
  stopLossType: string;
  isAiSuggested: boolean;
};
export type Budget = { maxAmount: number; profitTarget: number | null; lossTarget: number | null };
export type Thresholds = { minConfidence: number; minSuccessRate: number };
export type NewsSettings = { enabled: boolean; bufferMinutes: number; impactThreshold: string; weight: number };
export type GoldEwRsi = typeof GOLD_EW_RSI_DEFAULTS;

export const GOLD_EW_RSI_DEFAULTS = {
  rsiEnabled: true,
  rsiPeriodH1: 14,
  rsiPeriodM5: 9,
  rsiPeriodM1: 7,
  rsiW2Low: 30,
  rsiW2High: 45,
  rsiW4Low: 40,
  rsiW4High: 55,
  rsiWbLow: 50,
  rsiWbHigh: 65,
  rsiWcMax: 30,
  fibBufferAtrK: 0.3,
  fibBufferStaticPct: 0.0012,
  fibBufferConfluenceAtrK: 0.35,
  fibBufferConfluenceStaticPct: 0.0015,
  abcReversalEnabled: true,
  requireCandleConfirmation: true,
  requireDeltaGate: true,
  tickDeltaEmaPeriod: 20,
  multiTfEnabled: true,
  s9Enabled: true,
  s9AllowSells: false,
  s9W2Only: false,
  s11Enabled: true,
  s12Enabled: true,
  s15Enabled: true,
  s15TrendAlign: true,
  s17Enabled: true,
  w5W0W4Geometry: false,
  s20Enabled: false,
  s20TrendFilter: true,
  s20TpGeometryFib: true,
  s20StrictCorrectiveOnly: false,
  stateMachineEnabled: false,
  s20UseHtfZones: true,
  s21Enabled: false,
  regimeFilterEnabled: false,
  v5Enabled: false,
  v4Enabled: false,
  v1Enabled: false,
  rsiOnlyEnabled: false,
  rsiOnlySlPips: 0,
  rsiOnlyRr: 2,
  timeframe: "1m",
  engine: "rsi_wave",
  canonicalThresholdPct: 0.0006,
  canonicalMinConfidence: 0.5,
  canonicalSetupFilter: "w3fade",
  canonicalFibMode: "strict",
  canonicalFixedTpPips: 0,
  canonicalFixedSlPips: 0,
  canonicalLiveSpreadPips: 1.7,
};

export type SettingsRecord = {
  budget: Budget;
  thresholds: Thresholds;
  tpsl: TpSl;
  lotSize: number;
  leverage: number;
  tradingMode: string;
  maxOpenPositions: number;
  autoTrade: boolean;
  expertMode: boolean;
  news: NewsSettings;
  marketMode: string;
  activeMarkets: string[];
  elliottWaveRsiEnabled: boolean;
  goldEwRsi: GoldEwRsi;
  scalpingMode: boolean;
};

export function defaultSettings(): SettingsRecord {
  return {
    budget: { maxAmount: 1000, profitTarget: null, lossTarget: null },
    thresholds: { minConfidence: 50, minSuccessRate: 50 },
    tpsl: { takeProfit: 0.0008, takeProfitType: "percentage", stopLoss: 0.0005, stopLossType: "percentage", isAiSuggested: false },
    lotSize: 0.01,
    leverage: 1,
    tradingMode: "sequential",
    maxOpenPositions: 5,
    autoTrade: true,
    expertMode: false,
    news: { enabled: true, bufferMinutes: 15, impactThreshold: "high", weight: 0.05 },
    marketMode: "commodities",
    // Both markets: the statistics count every trade until the trader narrows them.
    activeMarkets: ["commodities", "forex"],
    elliottWaveRsiEnabled: false,
    goldEwRsi: { ...GOLD_EW_RSI_DEFAULTS },
    scalpingMode: false,
  };
}

const CONFIG_KEY = "kavrix-config";
const PAIR_KEY = "kavrix-pair-tpsl";
const LEGACY_KEYS: [string, string][] = [
  ["brontel-config", CONFIG_KEY],
  ["brontel-pair-tpsl", PAIR_KEY],
];

function jsonType(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return jsonType(value) === "object";
}

// A stored value stands only where it has its default's JSON type (a null
// default takes any value): a null or a mistyped field would break every view
// that reads it, after every reload too.
function fits(value: unknown, fallback: unknown): boolean {
  return value !== undefined && (fallback === null || jsonType(value) === jsonType(fallback));
}

function pick<T>(stored: Record<string, unknown>, key: string, fallback: T): T {
  return fits(stored[key], fallback) ? (stored[key] as T) : fallback;
}

// Moves the settings of the product's former name to the present keys, once.
export function copyLegacyKeys(): void {
  try {
    for (const [legacy, present] of LEGACY_KEYS) {
      if (window.localStorage.getItem(present) !== null) continue;
      const value = window.localStorage.getItem(legacy);
      if (value === null) continue;
      window.localStorage.setItem(present, value);
      window.localStorage.removeItem(legacy);
    }
  } catch {
    // storage unavailable: the defaults serve
  }
}

export type LoadedSettings = SettingsRecord & { pairTpSl: Record<string, TpSl> };

export function loadSettings(): LoadedSettings {
  copyLegacyKeys();
  const defaults = defaultSettings();
  const stored = readJson(CONFIG_KEY);
  const record = isRecord(stored) ? stored : {};
  const goldStored = isRecord(record.goldEwRsi) ? record.goldEwRsi : {};
  const goldEwRsi = { ...defaults.goldEwRsi };
  for (const key of Object.keys(goldEwRsi) as (keyof GoldEwRsi)[]) {
    (goldEwRsi as Record<string, unknown>)[key] = pick(goldStored, key, goldEwRsi[key]);
  }
  for (const key of Object.keys(goldStored)) {
    if (!(key in goldEwRsi)) (goldEwRsi as Record<string, unknown>)[key] = goldStored[key];
  }
  const pairs = readJson(PAIR_KEY);
  return {
    budget: pick(record, "budget", defaults.budget),
    tpsl: pick(record, "tpsl", defaults.tpsl),
    lotSize: pick(record, "lotSize", defaults.lotSize),
    tradingMode: pick(record, "tradingMode", defaults.tradingMode),
    maxOpenPositions: pick(record, "maxOpenPositions", defaults.maxOpenPositions),
    leverage: pick(record, "leverage", defaults.leverage),
    expertMode: pick(record, "expertMode", defaults.expertMode),
    news: pick(record, "news", defaults.news),
    marketMode: pick(record, "marketMode", defaults.marketMode),
    activeMarkets: pick(record, "activeMarkets", defaults.activeMarkets),
    scalpingMode: pick(record, "scalpingMode", defaults.scalpingMode),
    goldEwRsi,
    // Always start from their defaults, whatever is stored.
    thresholds: defaults.thresholds,
    autoTrade: defaults.autoTrade,
    elliottWaveRsiEnabled: defaults.elliottWaveRsiEnabled,
    pairTpSl: isRecord(pairs) ? (pairs as Record<string, TpSl>) : {},
  };
}

export type SettingsState = LoadedSettings & {
  userHasModifiedAiSuggestions: boolean;
  selectedSymbol: string | null;
  autoTradeQueue: unknown[];
  setBudget: (partial: Partial<Budget>) => void;
  setThresholds: (partial: Partial<Thresholds>) => void;
  setNews: (partial: Partial<NewsSettings>) => void;
  setGoldEwRsi: (partial: Partial<GoldEwRsi>) => void;
  setTpSl: (partial: Partial<TpSl>) => void;
  setPairTpSl: (symbol: string, partial: Partial<TpSl>) => void;
  getTpSlForPair: (symbol: string) => TpSl;
  applyAiSuggestion: (symbol: string, tpsl: TpSl) => void;
  setLotSize: (value: number) => void;
  setLeverage: (value: number) => void;
  setScalpingMode: (value: boolean) => void;
  setTradingMode: (value: string) => void;
  setMaxOpenPositions: (value: number) => void;
  setExpertMode: (value: boolean) => void;
  setAutoTrade: (value: boolean) => void;
  setMarketMode: (value: string) => void;
  setElliottWaveRsiEnabled: (value: boolean) => void;
  toggleMarket: (market: string) => void;
  isMarketActive: (market: string) => boolean;
  resetGoldEwRsiToDefaults: () => void;
  setUserHasModifiedAiSuggestions: (value: boolean) => void;
  setSelectedSymbol: (symbol: string | null) => void;
  setAutoTradeQueue: (queue: unknown[]) => void;
};

function recordOf(s: SettingsState): SettingsRecord {
  return {
    budget: s.budget,
    thresholds: s.thresholds,
    tpsl: s.tpsl,
    lotSize: s.lotSize,
    leverage: s.leverage,
    tradingMode: s.tradingMode,
    maxOpenPositions: s.maxOpenPositions,
    autoTrade: s.autoTrade,
    expertMode: s.expertMode,
    news: s.news,
    marketMode: s.marketMode,
    activeMarkets: s.activeMarkets,
    elliottWaveRsiEnabled: s.elliottWaveRsiEnabled,
    goldEwRsi: s.goldEwRsi,
    scalpingMode: s.scalpingMode,
  };
}

export function createSettingsStore(initial: LoadedSettings = loadSettings()) {
  return create<SettingsState>()((set, get) => {
    // Sets the change, then writes the whole record.
    const persist = (update: Partial<SettingsState> | ((s: SettingsState) => Partial<SettingsState>)) => {
      set(update);
      writeItem(CONFIG_KEY, JSON.stringify(recordOf(get())));
    };
    const writePairs = () => writeItem(PAIR_KEY, JSON.stringify(get().pairTpSl));
    return {
      ...initial,
      userHasModifiedAiSuggestions: false,
      selectedSymbol: null,
      autoTradeQueue: [],
      setBudget: (partial) => persist((s) => ({ budget: { ...s.budget, ...partial } })),
      setThresholds: (partial) => persist((s) => ({ thresholds: { ...s.thresholds, ...partial } })),
      setNews: (partial) => persist((s) => ({ news: { ...s.news, ...partial } })),
      setGoldEwRsi: (partial) => persist((s) => ({ goldEwRsi: { ...s.goldEwRsi, ...partial } })),
      setTpSl: (partial) =>
        persist((s) => ({
          tpsl: { ...s.tpsl, ...partial, isAiSuggested: false },
          userHasModifiedAiSuggestions: true,
        })),
      setPairTpSl: (symbol, partial) => {
        set((s) => ({
          pairTpSl: { ...s.pairTpSl, [symbol]: { ...(s.pairTpSl[symbol] ?? s.tpsl), ...partial, isAiSuggested: false } },
          userHasModifiedAiSuggestions: true,
        }));
        writePairs();
      },
      getTpSlForPair: (symbol) => get().pairTpSl[symbol] ?? get().tpsl,
      applyAiSuggestion: (symbol, tpsl) => {
        const suggested = { ...tpsl, isAiSuggested: true };
        persist((s) => ({
          pairTpSl: { ...s.pairTpSl, [symbol]: suggested },
          tpsl: suggested,
          userHasModifiedAiSuggestions: false,
        }));
        writePairs();
      },
      setLotSize: (lotSize) => persist({ lotSize }),
      setLeverage: (leverage) => persist({ leverage }),
      setScalpingMode: (scalpingMode) => persist({ scalpingMode }),
      setTradingMode: (tradingMode) => persist({ tradingMode }),
      setMaxOpenPositions: (maxOpenPositions) => persist({ maxOpenPositions }),
      setExpertMode: (expertMode) => persist({ expertMode }),
      setAutoTrade: (autoTrade) => persist({ autoTrade }),
      setMarketMode: (marketMode) => persist({ marketMode }),
      setElliottWaveRsiEnabled: (elliottWaveRsiEnabled) => persist({ elliottWaveRsiEnabled }),
      toggleMarket: (market) => {
        const active = get().activeMarkets;
        if (active.includes(market) && active.length === 1) return;
        const next = active.includes(market) ? active.filter((m) => m !== market) : [...active, market];
        persist({ activeMarkets: next, marketMode: next[next.length - 1] });
      },
      isMarketActive: (market) => get().activeMarkets.includes(market),
      resetGoldEwRsiToDefaults: () => persist({ goldEwRsi: { ...GOLD_EW_RSI_DEFAULTS } }),
      setUserHasModifiedAiSuggestions: (userHasModifiedAiSuggestions) => set({ userHasModifiedAiSuggestions }),
      setSelectedSymbol: (selectedSymbol) => set({ selectedSymbol }),
      setAutoTradeQueue: (autoTradeQueue) => set({ autoTradeQueue }),
    };
  });
}

// Loaded once, when the page's main module loads.
export const useSettingsStore = createSettingsStore();

// The analytics symbol filter for the active markets; absent for both or neither.
export function marketFilter(activeMarkets: readonly string[]): string | undefined {
  const commodities = activeMarkets.includes("commodities");
  const forex = activeMarkets.includes("forex");
  if (commodities && !forex) return "XAU*,XAG*";
  if (forex && !commodities) return "!XAU*,!XAG*";
  return undefined;
}

