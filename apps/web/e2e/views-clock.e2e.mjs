// The display views against the recording fake host, with the page's clock
// moved by hand: the poll of every view in each phase, every command
// refused, and the market-closed countdown.
//
//   node e2e/views-clock.e2e.mjs PAGE_TEST_HOST SCREENSHOT_DIR

import { join } from "node:path";
import { fake, installFakeHost, settle, settleUntil } from "./fake-host.mjs";
import { check, launchBrowser, run, startHost, watchedPage } from "./harness.mjs";

const [testHost, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: views-clock.e2e.mjs PAGE_TEST_HOST SCREENSHOT_DIR");

const WEDNESDAY = new Date("2025-01-15T12:00:00Z");
const connected = { value: { connected: true, message: "EA connected", account: 7001, server: "Fake-Demo", balance: 25000.5 } };
const CONSERVATIVE = ["XAUUSD:canonical_rsi_wave:5m", "XAUUSD:canonical_rsi_wave:15m", "XAUUSD:canonical_rsi_wave:30m",
  "GBPUSD:canonical_rsi_wave:5m"];
const bots = (ids) => ({ value: { bots: ids.map((bot_id) => ({ bot_id, symbol: bot_id.split(":")[0], running: true, config: {} })) } });
const GOOD = {
  mt5_get_status: connected,
  commission_get_balance: { value: { total_profit: 0, total_commission: 0, ledger_profit: 0, current_profit: 0 } },
  trades_get_open: { value: { trades: [], count: 0 } },
  analytics_overall: { value: { total_trades: 0, win_rate: 0, net_profit: 0, profit_factor: 0, open_trades: 0 } },
  get_calendar_events: { value: { events: [], count: 0 } },
  bot_get_status: bots([]),
  bot_start: { value: { status: "running" } },
};

await run("page_views_clock_e2e", async () => {
  const host = await startHost([testHost]);
  const browser = await launchBrowser();

  async function open(answers, time, options = {}) {
    const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US", viewport: { width: 1400, height: 900 }, ...options });
    await installFakeHost(context, answers);
    await context.clock.install({ time });
    await context.clock.pauseAt(time);
    const page = await watchedPage(context);
    await page.goto(host.url, { waitUntil: "load" });
    await page.getByTestId("header-bar").waitFor();
    await settle(page);
    return page;
  }
  // Moves the clock in steps, letting answers land in between; the calls made meanwhile.
  async function advance(page, seconds, step = 1) {
    await fake.clear(page);
    for (let s = 0; s < seconds; s += step) {
      await page.clock.runFor(step * 1000);
      for (let i = 0; i < 3; i++) {
        await page.waitForTimeout(15);
        await page.clock.runFor(0);
      }
    }
    return fake.calls(page);
  }
  const of = (calls, command, args) =>
    calls.filter((c) => c.command === command && (args === undefined || JSON.stringify(c.args) === JSON.stringify(args)));
  // The first call of a window may still follow a timer that the settling
  // before it moved by a millisecond or two: the gaps count from the second.
  const gaps = (calls) => calls.slice(2).map((c, i) => c.at - calls[i + 1].at);
  const every = (calls, ms, least) => {
    const g = gaps(calls);
    return { ok: g.length >= least && g.every((x) => x === ms), detail: JSON.stringify(g) };
  };
  const NULL_FILTER = { symbolFilter: null };
  const rows = (page) => page.locator('[data-testid="feed-row"]').allTextContents();

  // The polls of each phase. The views count gold alone, as a trader chose, so
  // that their analytics calls differ from the header's unfiltered ones.
  {
    const goldAlone = { storageState: { cookies: [], origins: [{ origin: host.origin,
      localStorage: [{ name: "kavrix-config", value: JSON.stringify({ activeMarkets: ["commodities"] }) }] }] } };
    const page = await open(GOOD, WEDNESDAY, goldAlone);
    const atMount = await fake.calls(page);
    check("at mount: open trades once, header analytics once",
      of(atMount, "trades_get_open").length === 1 && of(atMount, "analytics_overall", NULL_FILTER).length === 1,
      JSON.stringify(atMount.map((c) => c.command)));

    const phases = [];
    phases.push(["idle", await advance(page, 45)]);
    await fake.answer(page, "bot_get_status", bots(CONSERVATIVE));
    await page.getByRole("button", { name: "Resume Trading" }).click();
    await settleUntil(page, async () => (await rows(page)).some((r) => r.includes("Resumed 4 bots")));
    phases.push(["trading", await advance(page, 45)]);
    await fake.answer(page, "bot_get_status", bots([]));
    await settleUntil(page, async () => {
      await page.clock.runFor(1000);
      return (await rows(page)).some((r) => r.includes("All trading bots have stopped."));
    });
    phases.push(["scanning", await advance(page, 45)]);

    for (const [phase, calls] of phases) {
      const status = every(of(calls, "mt5_get_status"), 3000, 10);
      check(`${phase}: mt5_get_status every 3000 ms`, status.ok, status.detail);
      const account = every(of(calls, "mt5_get_account"), 3000, 10);
      check(`${phase}: mt5_get_account every 3000 ms`, account.ok, account.detail);
      const commission = every(of(calls, "commission_get_balance"), 15000, 1);
      check(`${phase}: commission_get_balance every 15000 ms`, commission.ok, commission.detail);
      const trades = of(calls, "trades_get_open");
      const tradesOk = phase === "trading" ? every(trades, 5000, 6) : { ok: trades.length === 0, detail: `${trades.length} calls` };
      check(`${phase}: trades_get_open ${phase === "trading" ? "every 5000 ms" : "not polled"}`, tradesOk.ok, tradesOk.detail);
      const analytics = of(calls, "analytics_overall", NULL_FILTER);
      const analyticsOk = phase === "idle" ? { ok: analytics.length === 0, detail: `${analytics.length} calls` } : every(analytics, 10000, 2);
      check(`${phase}: analytics_overall {symbolFilter: null} ${phase === "idle" ? "not polled" : "every 10000 ms"}`,
        analyticsOk.ok, analyticsOk.detail);
    }
    page.verdict("polls by phase");
    await page.context().close();
  }

  // After Pause with a trade still open, whose profit moves on in the terminal:
  // the open trades are asked every 5 s while every other poll keeps its
  // resting cadence; once an answer lists none, they are not asked again.
  {
    const trade = { trade_id: "t1", symbol: "XAUUSD", order_type: "buy", lot_size: 0.1, entry_price: 2650, profit_loss: 14.4,
      strategy: "canonical_rsi_wave", timeframe: "5m", source: "auto", entry_time: "2025-01-15T11:34:00Z" };
    const page = await open({ ...GOOD, trades_get_open: { value: { trades: [trade], count: 1 } }, bot_stop_all: { value: { count: 4 } } },
      WEDNESDAY);
    await fake.answer(page, "bot_get_status", bots(CONSERVATIVE));
    await page.getByRole("button", { name: "Resume Trading" }).click();
    await settleUntil(page, async () => (await page.getByTitle("Stop agent").count()) === 1);
    await page.getByTitle("Stop agent").click();
    await settleUntil(page, async () => (await page.getByText("Pause Agent", { exact: true }).count()) === 1);
    await page.getByText("Pause Agent", { exact: true }).click();
    await settleUntil(page, async () => (await rows(page)).some((r) => r.includes("Agent paused")));

    const paused = await advance(page, 45);
    const trades = every(of(paused, "trades_get_open"), 5000, 6);
    check("paused with a trade open: trades_get_open every 5000 ms", trades.ok, trades.detail);
    const status = every(of(paused, "mt5_get_status"), 3000, 10);
    check("and mt5_get_status every 3000 ms", status.ok, status.detail);
    const analytics = of(paused, "analytics_overall", NULL_FILTER);
    check("and analytics_overall {symbolFilter: null} not polled", analytics.length === 0, `${analytics.length} calls`);

    await fake.answer(page, "trades_get_open", GOOD.trades_get_open);
    await advance(page, 6);
    const closed = await advance(page, 45);
    check("once the answer lists no trade: trades_get_open not polled", of(closed, "trades_get_open").length === 0,
      `${of(closed, "trades_get_open").length} calls`);
    page.verdict("paused with an open trade");
    await page.context().close();
  }

  // An open trade opens its detail to its full height.
  {
    const trade = {
      trade_id: "t1", symbol: "EURUSD", order_type: "buy", lot_size: 0.1, entry_price: 1.1, stop_loss: 1.098, take_profit: 1.103,
      profit_loss: 4, strategy: "canonical_rsi_wave", timeframe: "5m", source: "auto", entry_time: "2025-01-15T11:34:00Z",
    };
    const page = await open({ ...GOOD, trades_get_open: { value: { trades: [trade], count: 1 } } }, WEDNESDAY);
    const list = page.getByTestId("active-trades");
    await list.getByTestId("trade-card").click();
    await settle(page, 400);
    await page.clock.runFor(500);
    await settle(page, 100);
    const detail = list.getByTestId("trade-detail");
    const box = await detail.boundingBox();
    const risk = list.getByTestId("risk");
    check("the expanded trade shows its risk in full",
      (await risk.isVisible()) && (await risk.textContent()) === "20 pips · $20.00" && box !== null &&
        box.height >= (await detail.evaluate((e) => e.scrollHeight)) - 1,
      `${await risk.textContent().catch(() => "(none)")}; ${JSON.stringify(box)}`);
    check("the risk used against the budget", (await list.getByTestId("risk-used").textContent()) === "$20.00 / $1000");
    page.verdict("open trade");
    await page.context().close();
  }

  // Every command but the status refused.
  {
    const page = await open({ mt5_get_status: connected }, WEDNESDAY);
    await settleUntil(page, async () => (await page.getByTestId("command-error").count()) >= 7);
    const text = (id) => page.getByTestId(id).first().textContent().catch(() => "(none)");
    const figures = await Promise.all(["tile-open", "winrate-value", "winrate-sub", "net-value", "net-sub"].map(text));
    check("status tiles: No P/L, --, 0 trades, --, PF: --",
      figures[0].endsWith("0No P/L") && JSON.stringify(figures.slice(1)) === JSON.stringify(["--", "0 trades", "--", "PF: --"]),
      JSON.stringify(figures));
    check("header: 0 trades and +$0.00",
      (await text("header-trades-figure")) === "0" && (await text("header-net")) === "+$0.00");
    check("No open trades", (await page.getByTestId("active-trades").getByText("No open trades").count()) === 1);
    const commission = page.getByTestId("commission-card");
    check("commission: $0.00 twice, no period rows, no notice",
      (await text("commission-profit")) === "$0.00" && (await text("commission-due")) === "$0.00" &&
        (await commission.getByTestId("commission-row").count()) === 0 && (await commission.getByTestId("commission-notice").count()) === 0);
    const notFound = (c) => `Command ${c} not found`;
    const lines = {
      "live-trading-status": ["analytics_overall", "trades_get_open", "bot_get_status"].map(notFound),
      "performance-card": [notFound("analytics_overall")],
      "active-trades": [notFound("trades_get_open")],
      "commission-card": [notFound("commission_get_balance")],
      "news-panel": [notFound("get_calendar_events")],
    };
    for (const [view, expected] of Object.entries(lines)) {
      const shown = await page.getByTestId(view).getByTestId("command-error").allTextContents();
      check(`${view}: its error lines`, JSON.stringify(shown) === JSON.stringify(expected), JSON.stringify(shown));
    }
    await fake.answer(page, "mt5_get_status", { error: "MT5 bridge is not running" });
    await advance(page, 3);
    const card = page.getByTestId("account-card").getByTestId("command-error");
    await settleUntil(page, async () => (await card.count()) === 1);
    check("a failed status call: its text in the account card", (await card.textContent().catch(() => "(none)")) === "MT5 bridge is not running");
    check("no error-boundary fallback", (await page.getByText("Something went wrong").count()) === 0);
    await page.screenshot({ path: join(shots, "views_refused.png") });
    page.verdict("every command refused");
    await page.context().close();
  }

  // The market-closed screen and the header's countdown, in Paris in January.
  const paris = { timezoneId: "Europe/Paris" };
  for (const [when, time, countdown] of [
    ["Fri 21:00:00", "2025-01-17T21:00:00Z", "49h 0m 0s"],
    ["Sat 12:00:30", "2025-01-18T12:00:30Z", "33h 59m 30s"],
    ["Sun 21:59:59", "2025-01-19T21:59:59Z", "1s"],
  ]) {
    const page = await open(GOOD, new Date(time), paris);
    const screen = page.getByTestId("market-closed-screen");
    const shown = await screen.getByTestId("countdown").textContent().catch(() => "(none)");
    const inHeader = await page.getByTestId("header-countdown").textContent().catch(() => "(none)");
    check(`${when} UTC: the screen and the header read ${countdown}`, shown === countdown && inHeader === countdown, `${shown} / ${inHeader}`);
    const opening = await screen.getByTestId("opening-time").textContent().catch(() => "(none)");
    check(`${when}: the opening in Paris time`, opening === "Sunday 23:00 GMT+1", opening);
    const sessions = await screen.getByTestId("session-row").allTextContents();
    check(`${when}: every session Closed`,
      JSON.stringify(sessions) === JSON.stringify(["Asian (Sydney/Tokyo)Closed", "LondonClosed", "New YorkClosed"]), JSON.stringify(sessions));

    if (when.startsWith("Sat")) {
      await page.screenshot({ path: join(shots, "views_market_closed.png") });
      const calls = await advance(page, 620, 5);
      const counts = {};
      for (const c of calls) counts[c.command] = (counts[c.command] ?? 0) + 1;
      const repeated = Object.keys(counts).filter((c) => counts[c] > 1).sort();
      check("closed market: only mt5_get_status, mt5_get_account, commission_get_balance and get_calendar_events repeat",
        JSON.stringify(repeated) === JSON.stringify(["commission_get_balance", "get_calendar_events", "mt5_get_account", "mt5_get_status"]),
        JSON.stringify(counts));
    }
    if (when.startsWith("Sun")) {
      await page.clock.runFor(1000);
      await settle(page);
      check("one second later: no countdown card, the heading stays",
        (await screen.getByTestId("opens-in").count()) === 0 && (await screen.getByRole("heading", { name: "Market Closed" }).count()) === 1);
      check("and none in the header", (await page.getByTestId("header-countdown").count()) === 0);
    }
    page.verdict(`market closed ${when}`);
    await page.context().close();
  }
});
