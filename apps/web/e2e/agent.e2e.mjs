// The agent loop, its controls and the trade-mode panel against the recording
// fake host, with the page's clock moved by hand: the market's close, the bot
// watch, the calendar, a profile switch and the stop dialog.
//
//   node e2e/agent.e2e.mjs PAGE_TEST_HOST SCREENSHOT_DIR

import { join } from "node:path";
import { fake, installFakeHost, settle, settleUntil } from "./fake-host.mjs";
import { check, launchBrowser, run, startHost, watchedPage, within } from "./harness.mjs";

const [testHost, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: agent.e2e.mjs PAGE_TEST_HOST SCREENSHOT_DIR");

const WEDNESDAY = new Date("2025-01-15T12:00:00Z");
const SATURDAY = new Date("2025-01-18T12:00:00Z");
const FRIDAY_CLOSE = new Date("2025-01-17T20:59:30Z");

const connected = { value: { connected: true, message: "EA connected", account: 7001, server: "Fake-Demo", balance: 25000.5 } };
const lost = { value: { connected: false, message: "EA not connected", account: null, balance: null } };

const SYMBOLS = ["XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "USDCHF", "NZDUSD", "USDCAD", "EURJPY", "GBPJPY", "AUDUSD"];
const EXCLUDED = ["USDJPY:1m", "AUDUSD:1m", "GBPJPY:5m"];
const STANDARD = [
  ...SYMBOLS.flatMap((s) => ["1m", "5m", "15m", "30m"].filter((tf) => !EXCLUDED.includes(`${s}:${tf}`))
    .map((tf) => `${s}:canonical_rsi_wave:${tf}`)),
  "XAUUSD:canonical_ewrsi:1m",
];
const CONSERVATIVE = ["XAUUSD:canonical_rsi_wave:5m", "XAUUSD:canonical_rsi_wave:15m", "XAUUSD:canonical_rsi_wave:30m",
  "GBPUSD:canonical_rsi_wave:5m"];
const bots = (ids) => ({ value: { bots: ids.map((bot_id) => ({ bot_id, symbol: bot_id.split(":")[0], running: true, config: {} })) } });
const started = { value: { status: "running" } };
const STOP_COMMANDS = ["bot_start", "bot_stop_all", "bot_close_all_positions"];

await run("page_agent_e2e", async () => {
  const host = await startHost([testHost]);
  const browser = await launchBrowser();

  async function open(answers, time = WEDNESDAY, storage = {}) {
    const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US" });
    await installFakeHost(context, { mt5_get_status: connected, ...answers });
    await context.addInitScript((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
    await context.clock.install({ time });
    await context.clock.pauseAt(time);
    const page = await watchedPage(context, { allow: [/^\[resume\] bot_start failures:/] });
    await page.goto(host.url, { waitUntil: "load" });
    await page.locator('[data-testid="header-bar"]').waitFor();
    await settle(page);
    return page;
  }
  // Moves the clock second by second, letting answers land in between.
  async function advance(page, seconds) {
    for (let s = 0; s < seconds; s++) {
      await page.clock.runFor(1000);
      await page.waitForTimeout(5);
    }
    await settle(page, 150);
  }
  const rows = (page) =>
    page.locator('[data-testid="feed-row"]').evaluateAll((all) =>
      all.map((r) => `${r.dataset.type}: ${(r.querySelector('[data-part="message"]') ?? r.querySelector(".min-w-0"))?.textContent}`),
    );
  const hasRow = async (page, text) => (await rows(page)).includes(text);
  const commands = async (page, names) => (await fake.calls(page)).filter((c) => names.includes(c.command));
  // The page loads with no bot running; the core runs the profile's bots once Resume started them.
  const resting = { bot_start: started, bot_get_status: bots([]) };
  async function resume(page) {
    await fake.answer(page, "bot_get_status", bots(CONSERVATIVE));
    await page.getByRole("button", { name: "Resume Trading" }).click();
    await settleUntil(page, () => hasRow(page, "system: Resumed 4 bots in conservative mode."));
  }

  // A Saturday: closed at once, and no bot is touched.
  {
    const page = await open({ bot_stop_all: { value: { count: 0 } } }, SATURDAY);
    check("Saturday: the centre shows the market-closed screen at once",
      (await page.locator('[data-testid="market-closed-screen"]').count()) === 1 && (await page.getByTestId("trade-mode-panel").count()) === 0);
    await advance(page, 65);
    const sent = await commands(page, STOP_COMMANDS);
    check("Saturday: no bot command within 65 s", sent.length === 0, JSON.stringify(sent));
    page.verdict("saturday");
  }

  // Friday 20:59:30 while trading: the close stops every bot.
  {
    const page = await open({ ...resting, bot_stop_all: { value: { count: 4 } } }, FRIDAY_CLOSE);
    await resume(page);
    check("Resume with four accepted starts: trading", await hasRow(page, "system: Resumed 4 bots in conservative mode."));
    await fake.clear(page);
    const t0 = await page.evaluate(() => Date.now());
    await advance(page, 61);
    const stops = (await commands(page, ["bot_stop_all"])).map((c) => c.at - t0);
    check("bot_stop_all at the close, within 61 s", stops.length === 1 && stops[0] <= 61000, JSON.stringify(stops));
    check("the centre turns to the market-closed screen", (await page.locator('[data-testid="market-closed-screen"]').count()) === 1);
    page.verdict("friday close");
  }

  // Trading: the bot watch, tray-start-learning, and a lost connection.
  {
    const page = await open(resting);
    await resume(page);
    await fake.emit(page, "tray-start-learning");
    await settle(page);
    check("tray-start-learning while trading does nothing",
      !(await rows(page)).some((r) => r.includes("learning pipeline")), (await rows(page)).join(" | "));
    await advance(page, 5);
    check("the watch sees running bots: still trading", !(await hasRow(page, "system: All trading bots have stopped.")));
    await fake.answer(page, "bot_get_status", bots([]));
    await advance(page, 5);
    check("no bot running any more: the feed says so",
      await hasRow(page, "system: All trading bots have stopped."), (await rows(page)).join(" | "));
    check("and the agent scans", (await page.getByText("Monitoring markets for opportunities").count()) === 1);
    page.verdict("bot watch");

    const second = await open(resting);
    await resume(second);
    await fake.answer(second, "mt5_get_status", lost);
    await advance(second, 3);
    await settleUntil(second, () => hasRow(second, "warning: Trading paused due to connection loss. Will resume when reconnected."));
    check("connection lost while trading: the pause line",
      await hasRow(second, "warning: Trading paused due to connection loss. Will resume when reconnected."),
      (await rows(second)).join(" | "));
    second.verdict("connection loss");
  }

  // The calendar: one announcement per event over two runs; news filter off: none.
  {
    const event = { currency: "USD", name: "Rate Decision", impact: "high", actual: null, time: "2025.01.15 13:30", forecast: null, previous: null };
    const events = { value: { events: [event, { ...event, name: "CPI", actual: 0 }, { ...event, name: "GDP", actual: 2.1 }], count: 3 } };
    const page = await open({ get_calendar_events: events });
    await advance(page, 600);
    const runs = await commands(page, ["get_calendar_events"]);
    const news = (await rows(page)).filter((r) => r.startsWith("news_event"));
    check("calendar: asked at once and every 300 s for 6 h ahead and 1 h back",
      runs.length >= 3 && JSON.stringify(runs[0].args) === JSON.stringify({ hoursAhead: 6, hoursBack: 1, impact: null, currency: null }),
      JSON.stringify(runs.map((r) => r.args)));
    check("calendar: each high-impact event without a result announced once",
      JSON.stringify(news) === JSON.stringify([
        "news_event: USD — Rate Decision (HIGH impact) at 2025.01.15 13:30",
        "news_event: USD — CPI (HIGH impact) at 2025.01.15 13:30",
      ]), news.join(" | "));
    page.verdict("calendar");

    const off = await open({ get_calendar_events: events }, WEDNESDAY, {
      "kavrix-config": JSON.stringify({ news: { enabled: false, bufferMinutes: 15, impactThreshold: "high", weight: 0.05 } }),
    });
    await advance(off, 10);
    check("news filter off: the calendar is asked, nothing announced",
      (await commands(off, ["get_calendar_events"])).length > 0 && !(await rows(off)).some((r) => r.startsWith("news_event")),
      (await rows(off)).join(" | "));
    off.verdict("calendar off");
  }

  // Standard → Conservative with the standard bundle running and three open trades.
  {
    const trade = (symbol) => ({ id: 1, symbol, order_type: "buy" });
    const page = await open({
      bot_get_status: bots(STANDARD),
      trades_get_open: { value: { trades: [trade("EURUSD"), trade("USDJPY"), trade("EURUSD")], count: 3 } },
      bot_stop_all: { value: { count: 38 } },
      bot_close_all_positions: { value: { closed: 0, total_open: 0, errors: [] } },
      bot_start: started,
    }, WEDNESDAY, { "tradeMode.lastApplied": "standard" });
    const panel = page.getByTestId("trade-mode-panel");
    await settleUntil(page, async () => (await panel.getByText("38/38 running").count()) === 1);
    const dialog = page.getByRole("dialog");
    const openDialog = async () => {
      await panel.getByTestId("mode-card-conservative").click();
      await settleUntil(page, async () => (await dialog.count()) === 1);
    };
    await openDialog();
    const text = await dialog.innerText().catch(() => "(none)");
    const symbols = "EURUSD, USDJPY, USDCHF, NZDUSD, USDCAD, EURJPY, GBPJPY, AUDUSD";
    check("switch dialog: title, counts and the symbols to flatten",
      text.includes("Switching to Conservative") &&
        text.includes("34 bots will be stopped — 3 open positions in MT5 across 2 symbols.") &&
        text.includes(`Flatten every position on ${symbols} immediately, then start the new profile.`), text);
    await page.screenshot({ path: join(shots, "trade_mode_switch.png") });
    await fake.clear(page);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await openDialog();
    await page.getByTestId("dialog-backdrop").click({ position: { x: 5, y: 5 } });
    await settle(page);
    const quiet = await commands(page, [...STOP_COMMANDS]);
    check("Cancel and the backdrop send nothing and keep the stored profile",
      quiet.length === 0 && (await dialog.count()) === 0 &&
        (await page.evaluate(() => localStorage.getItem("tradeMode.lastApplied"))) === "standard", JSON.stringify(quiet));
    await openDialog();
    await fake.clear(page);
    await dialog.getByText("Close all open positions now").click();
    await settleUntil(page, async () => (await commands(page, ["bot_start"])).length === 4);
    const sent = (await commands(page, STOP_COMMANDS)).map((c) => c.command === "bot_close_all_positions" ? `close ${c.args.symbol}` : c.command);
    check("flatten: bot_stop_all, eight closes in order, then the four starts",
      JSON.stringify(sent) === JSON.stringify(["bot_stop_all", ...symbols.split(", ").map((s) => `close ${s}`), ...Array(4).fill("bot_start")]),
      JSON.stringify(sent));
    page.verdict("profile switch");
  }

  // The stop dialog while trading.
  {
    const page = await open({ ...resting, bot_stop_all: { value: { count: 4 } } });
    await resume(page);
    const stopWith = async (answer, choice, line) => {
      if (answer) await fake.answer(page, "bot_close_all_positions", answer);
      await page.getByTitle("Stop agent").click();
      await page.getByText("Stop Agent", { exact: true }).waitFor({ timeout: within(5000) });
      if (choice === "Pause Agent") await page.screenshot({ path: join(shots, "stop_dialog.png") });
      await page.getByText(choice, { exact: true }).click();
      await settleUntil(page, () => hasRow(page, line));
      return hasRow(page, line);
    };
    const again = async () => {
      await page.getByTitle("Resume trading").click();
      await settleUntil(page, async () => (await page.getByTitle("Stop agent").count()) === 1);
    };
    check("Close All, 3 closed", await stopWith({ value: { closed: 3, total_open: 3, errors: [] } }, "Close All Trades",
      "system: Agent stopped and 3 positions closed."), (await rows(page)).join(" | "));
    await again();
    check("Close All, 1 closed and 2 failed", await stopWith({ value: { closed: 1, total_open: 3, errors: ["a", "b"] } },
      "Close All Trades", "warning: Agent stopped. Closed 1 positions but 2 failed to close."), (await rows(page)).join(" | "));
    await again();
    check("Close All, 2 closed of which 1 is missing from the trade history",
      await stopWith({
        value: { closed: 2, total_open: 2, errors: [], unrecorded: ["Order t1 (ticket 7): Database error: disk I/O error"] },
      }, "Close All Trades",
        "warning: Agent stopped and 2 positions closed. 1 position's close could not be written to the trade history."),
      (await rows(page)).join(" | "));
    await again();
    check("Close All refused", await stopWith({ error: "Failed to query open trades: locked" }, "Close All Trades",
      "error: Agent stopped. Closing positions failed: Failed to query open trades: locked"), (await rows(page)).join(" | "));
    await again();
    check("Pause", await stopWith(null, "Pause Agent", "system: Agent paused — open trades are still running in MT5."),
      (await rows(page)).join(" | "));
    page.verdict("stop dialog");
  }
});
