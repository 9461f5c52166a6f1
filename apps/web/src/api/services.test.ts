import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AnalyticsService,
  BotService,
  CalendarService,
  EaService,
  MarketDataService,
  Mt5Service,
  TradesService,
  errorText,
  fetchGoldAnalysis,
  invokeWithFallback,
} from "./services";

type Sent = { command: string; body: string; key: string | null };

let sent: Sent[];
let answer: (command: string) => unknown;

function stubHost(reply: (command: string) => unknown) {
  answer = reply;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const command = decodeURIComponent(url.replace("/ipc/", ""));
      sent.push({ command, body: String(init.body), key: new Headers(init.headers).get("X-Kavrix-Key") });
      const value = answer(command);
      if (value instanceof Response) return value;
      return new Response(JSON.stringify(value), { status: 200 });
    }),
  );
}

const ok = (value: unknown) => () => ({ ok: true, value });
const fail = (error: string) => () => ({ ok: false, error });

beforeEach(() => {
  sent = [];
  document.head.innerHTML = '<meta name="kavrix-invoke-key" content="k123">';
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

describe("commands and arguments sent", () => {
  const rows: [string, () => Promise<unknown>, string, string][] = [
    ["stop()", () => BotService.stop(), "bot_stop_all", "{}"],
    ['stop("X")', () => BotService.stop("X"), "bot_stop", '{"botId":"X"}'],
    ["stopAll()", () => BotService.stopAll(), "bot_stop_all", "{}"],
    ["closeAllPositions()", () => BotService.closeAllPositions(), "bot_close_all_positions", '{"symbol":""}'],
    ["getStatus()", () => BotService.getStatus(), "bot_get_status", '{"botId":null}'],
    ["getVolatilityRegime", () => BotService.getVolatilityRegime("EURUSD"), "get_volatility_regime",
      '{"symbol":"EURUSD","timeframe":"1m","period":14}'],
    ["getCalendar(0,0,null,null)", () => CalendarService.getCalendar(0, 0, null, null), "get_calendar_events",
      '{"hoursAhead":4,"hoursBack":1,"impact":null,"currency":null}'],
    ["getCalendar(6,1,...)", () => CalendarService.getCalendar(6, 1, "high", "USD"), "get_calendar_events",
      '{"hoursAhead":6,"hoursBack":1,"impact":"high","currency":"USD"}'],
    ["getData default count", () => MarketDataService.getData("XAUUSD", "5m"), "get_candles",
      '{"symbol":"XAUUSD","timeframe":"5m","count":100}'],
    ["getOverall(no filter)", () => AnalyticsService.getOverall(), "analytics_overall", '{"symbolFilter":null}'],
    ["switchAdapter drops the name", () => Mt5Service.switchAdapter("remote"), "mt5_get_status", "{}"],
    ["connect()", () => Mt5Service.connect(), "mt5_connect", "{}"],
    ["getOne", () => TradesService.getOne(7), "trades_get_all", '{"tradeId":7}'],
    ["gold analysis", () => fetchGoldAnalysis("XAUUSD", 2000, { rsi_enabled: 1 }, "5m"), "gold_get_analysis",
      '{"symbol":"XAUUSD","count":2000,"timeframe":"5m","params":{"rsi_enabled":1}}'],
    ["gold analysis defaults", () => fetchGoldAnalysis(), "gold_get_analysis",
      '{"symbol":"XAUUSD","count":2000,"timeframe":"1m","params":null}'],
  ];
  it.each(rows)("%s", async (_name, call, command, body) => {
    stubHost(ok(null));
    await call();
    expect(sent).toEqual([{ command, body, key: "k123" }]);
  });
});

describe("results", () => {
  const rows: [string, (c: string) => unknown, () => Promise<unknown>, unknown][] = [
    ["getStatus() unwraps bots", ok({ bots: [{ bot_id: "a" }] }), () => BotService.getStatus(), { data: [{ bot_id: "a" }] }],
    ["getStatus() without bots", ok({}), () => BotService.getStatus(), { data: [] }],
    ["getStatus() on failure", fail("boom"), () => BotService.getStatus(), { data: [], error: "boom" }],
    ['getStatus("X") keeps the object', ok({ bot_id: "X", bots: [1] }), () => BotService.getStatus("X"),
      { data: { bot_id: "X", bots: [1] } }],
    ["getActivity logs", ok({ logs: [1] }), () => BotService.getActivity(), { data: [1] }],
    ["getActivity activities", ok({ activities: [2] }), () => BotService.getActivity("b"), { data: [2] }],
    ["getActivity array passes", ok([3]), () => BotService.getActivity(), { data: [3] }],
    ["getActivity on failure", fail("x"), () => BotService.getActivity(), { data: [], error: "x" }],
    ["getOpen() on an array", ok([{ id: 1 }]), () => TradesService.getOpen(), { data: [{ id: 1 }] }],
    ["getOpen() on trades", ok({ trades: [{ id: 2 }], count: 1 }), () => TradesService.getOpen(), { data: [{ id: 2 }] }],
    ["getOpen() on failure", fail("db"), () => TradesService.getOpen(), { data: [], error: "db" }],
    ["failed get_candles", fail("Not connected"), () => MarketDataService.getData("EURUSD", "1m"),
      { data: { success: false, message: "Not connected" }, error: "Not connected" }],
    ["failed analytics_overall", fail("Database query failed: locked"), () => AnalyticsService.getOverall("XAU*"),
      { data: { total_trades: 0, win_rate: 0, net_profit: 0, profit_factor: 0, largest_win: 0, largest_loss: 0,
        success: false, message: "Database query failed: locked" }, error: "Database query failed: locked" }],
    ["failed getAccount (no fallback)", fail("no EA"), () => Mt5Service.getAccount(), { data: null, error: "no EA" }],
    ["failed stop (no fallback)", fail("nope"), () => BotService.stop(), { data: null, error: "nope" }],
    ["failed gold analysis", fail("No 1m candles available for XAUUSD"), () => fetchGoldAnalysis(),
      { data: { valid: false, reason: "Waiting for gold analysis…", symbol: "XAUUSD", candle_count: 0 },
        error: "No 1m candles available for XAUUSD" }],
    ["gold analysis result", ok({ valid: true }), () => fetchGoldAnalysis("XAUUSD"), { data: { valid: true } }],
    ["403 refusal", () => new Response('{"ok":false,"error":"forbidden"}', { status: 403 }), () => Mt5Service.getStatus(),
      { data: { connected: false, success: false, message: "forbidden" }, error: "forbidden" }],
    ["answer that is not ours", () => new Response("<html>", { status: 502, statusText: "Bad Gateway" }),
      () => Mt5Service.retry(), { data: { connected: false, success: false,
        message: "mt5_retry: the host answered 502 Bad Gateway" }, error: "mt5_retry: the host answered 502 Bad Gateway" }],
  ];
  it.each(rows)("%s", async (_name, reply, call, expected) => {
    stubHost(reply);
    expect(await call()).toEqual(expected);
  });

  it("a network failure resolves to the fallback with its text", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    expect(await Mt5Service.getStatus()).toEqual({
      data: { connected: false, success: false, message: "Failed to fetch" },
      error: "Failed to fetch",
    });
  });
});

describe("operations that hand the failure on", () => {
  it.each([
    ["start", () => BotService.start({ symbol: "EURUSD" })],
    ["resetHistory", () => TradesService.resetHistory()],
    ["download", () => EaService.download()],
    ["getSource", () => EaService.getSource()],
  ])("%s rejects with the core's text", async (_name, call) => {
    stubHost(fail("Strategy bundle not yet available: none"));
    await expect(call()).rejects.toBe("Strategy bundle not yet available: none");
  });

  it("start sends the configuration under config", async () => {
    stubHost(ok({ bot_id: "EURUSD:x:5m" }));
    expect(await BotService.start({ symbol: "EURUSD" })).toEqual({ data: { bot_id: "EURUSD:x:5m" } });
    expect(sent[0].body).toBe('{"config":{"symbol":"EURUSD"}}');
  });
});

describe("console lines of a failure", () => {
  it("a warning and an error naming the command, the text and the arguments", async () => {
    stubHost(fail("bad"));
    await invokeWithFallback("get_candles", undefined, []);
    expect(console.warn).toHaveBeenCalledWith("[kavrix] get_candles was rejected:", "bad");
    expect(console.error).toHaveBeenCalledWith("[kavrix] get_candles failed:", "bad", {});
  });
});

describe("errorText", () => {
  it.each([
    ["a string", "plain text", "plain text"],
    ["an Error", new Error("from an error"), "from an error"],
    ["an object with message", { message: 42 }, "42"],
    ["a number", 404, "404"],
    ["null", null, "null"],
  ])("%s", (_name, reason, expected) => {
    expect(errorText(reason)).toBe(expected);
  });
});
