// What the views show once the agent has stopped, in headless Chromium against
// the real kavrix with the simulated expert advisor and backend: the desk
// starts with two open trades (rows in kavrix's database, positions the
// terminal holds), a trade's detail shows the newest 1-minute close, and after
// "Pause Agent" and "Close All Trades" the status tiles, the open-trades list
// and the header's figures show what the core now answers; once no trade is
// open nothing is polled any more.
//
//   node e2e/stop-views.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR

import { join } from "node:path";
import { check, invoke, openDesk, run, until, within } from "./harness.mjs";
import { bundleVersion, control, insertTrade, serverTime, startDesk } from "./desk.mjs";

const [kavrix, simEaScript, simBackendScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: stop-views.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR");

// The Conservative profile: three gold bots and one GBPUSD bot, none on the
// symbols of the open trades, so no bot takes them over.
const PROFILE_BOTS = 4;

const signed = (net) => `${net >= 0 ? "+" : "-"}$${Math.abs(net).toFixed(2)}`;

await run("page_stop_views_e2e", async () => {
  const { host, db, terminal } = await startDesk(kavrix, simEaScript, simBackendScript);
  const controlPort = terminal.controlPort;

  // Two positions the terminal holds and the rows that record them.
  const opened = {
    EURUSD: await control(controlPort, { command: "open_position", symbol: "EURUSD", type: "buy", volume: 0.1 }),
    USDJPY: await control(controlPort, { command: "open_position", symbol: "USDJPY", type: "sell", volume: 0.1 }),
  };
  const entryTime = new Date(Date.now() - 600_000).toISOString().replace(/\.\d{3}Z$/, "+00:00");
  for (const [symbol, o] of Object.entries(opened)) {
    const buy = symbol === "EURUSD";
    const pip = symbol === "USDJPY" ? 0.01 : 0.0001;
    insertTrade(db, {
      trade_id: `seed-${symbol}`, symbol, bot_id: `${symbol}:rsi:15m`, order_type: buy ? "buy" : "sell",
      entry_price: o.price, lot_size: 0.1, status: "open", entry_time: entryTime, strategy: "rsi",
      signal_reason: "RSI oversold", mt5_order_id: o.ticket,
      comment: { sl: o.price - (buy ? 1 : -1) * 50 * pip, tp: o.price + (buy ? 1 : -1) * 100 * pip, source: "auto",
        strategy: "rsi", timeframe: "15m", voting_strategies: [] },
    });
  }
  // EURUSD's newest 1-minute bar closes 25 pips above the entry.
  const newestClose = Number((opened.EURUSD.price + 0.0025).toFixed(5));
  await control(controlPort, { command: "append_bar", symbol: "EURUSD", timeframe: "1m", bar: {
    time: serverTime(Date.now()), open: opened.EURUSD.price, high: newestClose, low: opened.EURUSD.price, close: newestClose,
  } });

  const { page, key } = await openDesk(host, "conservative");
  const version = await bundleVersion(host, key);
  check("the desk holds a verified bundle", version?.bundle_version === 1, JSON.stringify(version));

  const trades = page.getByTestId("active-trades");
  const cards = trades.getByTestId("trade-card");
  const header = page.getByTestId("header-bar");
  const bots = page.getByTestId("tile-bots").getByTestId("bot-line");
  const feed = page.locator('[data-testid="feed-row"]');
  const cardSymbols = async () => (await cards.allTextContents()).map((t) => /[A-Z]{6}/.exec(t)?.[0]).sort();
  const openTradesNow = async () => (await invoke(host.origin, key, "trades_get_open")).value;

  await cards.first().waitFor({ timeout: within(30000) }).catch(() => {});
  check("at the start the list shows the two open trades", JSON.stringify(await cardSymbols()) === '["EURUSD","USDJPY"]',
    JSON.stringify(await cards.allTextContents()));
  check("and the header counts them as open",
    (await header.getByTestId("header-trades").textContent()).includes("(2 open)"),
    await header.getByTestId("header-trades").textContent());

  // The trade's detail: the newest 1-minute close, not the open price.
  await cards.filter({ hasText: "EURUSD" }).click();
  const current = trades.getByTestId("detail-line").filter({ hasText: "Current" });
  const shown = (await current.textContent({ timeout: within(5000) }).catch(() => "(none)")) ?? "(none)";
  check(`EURUSD's detail shows Current ${newestClose.toFixed(5)}, the newest 1-minute close`,
    shown === `Current${newestClose.toFixed(5)}`, `${shown} (entry ${opened.EURUSD.price})`);
  await page.screenshot({ path: join(shots, "stop_views_trades.png") });

  // Trading with the profile's bots.
  await feed.filter({ hasText: "Connected to MT5 broker" }).first().waitFor({ timeout: within(60000) }).catch(() => {});
  await page.getByRole("button", { name: "Resume Trading" }).click();
  const resumed = feed.filter({ hasText: `Resumed ${PROFILE_BOTS} bots in conservative mode.` });
  await resumed.first().waitFor({ timeout: within(120000) }).catch(() => {});
  check(`Resume starts the ${PROFILE_BOTS} bots`, (await resumed.count()) === 1);
  // The tiles list the bots of every market, as nothing narrows them by default.
  const runningBots = ((await invoke(host.origin, key, "bot_get_status")).value?.bots ?? [])
    .filter((b) => b.running === true).length;
  await until(within(15000), async () => (await bots.count()) === runningBots);
  check(`the status tiles list the ${runningBots} running bots`,
    runningBots === PROFILE_BOTS && (await bots.count()) === runningBots, JSON.stringify(await bots.allTextContents()));

  // Pause: the bots stop, the trades stay.
  const stopWith = async (choice, line) => {
    await page.getByTitle("Stop agent").click();
    await page.getByText("Stop Agent", { exact: true }).waitFor({ timeout: within(5000) });
    await page.getByText(choice, { exact: true }).click();
    await feed.filter({ hasText: line }).first().waitFor({ timeout: within(60000) }).catch(() => {});
    return (await feed.filter({ hasText: line }).count()) >= 1;
  };
  check("Pause Agent settles", await stopWith("Pause Agent", "Agent paused — open trades are still running in MT5."));
  const status = await invoke(host.origin, key, "bot_get_status");
  check("the core runs no bot", (status.value?.bots ?? []).every((b) => b.running !== true), JSON.stringify(status.value));
  const tilesQuiet = await until(within(10000), async () => (await bots.count()) === 0);
  check("after Pause the status tiles show no running bot", tilesQuiet === true, `${await bots.count()} bot lines`);
  // A bot may have opened a trade of its own meanwhile: the list is the core's.
  const stillOpen = ((await openTradesNow())?.trades ?? []).map((t) => t.symbol).sort();
  check("and the open trades are still listed",
    JSON.stringify(await cardSymbols()) === JSON.stringify(stillOpen) && stillOpen.includes("EURUSD") && stillOpen.includes("USDJPY"),
    `${JSON.stringify(await cardSymbols())}, the core ${JSON.stringify(stillOpen)}`);
  await page.screenshot({ path: join(shots, "stop_views_paused.png") });

  // Close All: the trades close at the terminal and in the history.
  await page.getByTitle("Resume trading").click();
  await page.getByTitle("Stop agent").waitFor({ timeout: within(120000) });
  const before = (await openTradesNow())?.count;
  check("Close All Trades settles",
    await stopWith("Close All Trades", `Agent stopped and ${before} positions closed.`), `${before} open before`);
  check("the core lists no open trade", (await openTradesNow())?.count === 0);
  const emptied = await until(within(10000), async () => (await cards.count()) === 0);
  check("after Close All the list shows no open trade", emptied === true && (await trades.getByText("No open trades").count()) === 1,
    JSON.stringify(await cards.allTextContents()));
  const net = (await invoke(host.origin, key, "analytics_overall")).value?.net_profit;
  const netShown = await until(within(10000), async () => {
    const text = await header.getByTestId("header-net").textContent();
    return text === signed(net) ? text : null;
  });
  check(`and the header's Net P/L is the core's ${signed(net)} from the closed trades`, netShown === signed(net),
    await header.getByTestId("header-net").textContent());
  const tradesChip = await header.getByTestId("header-trades").textContent();
  check("and the header counts no open trade", !tradesChip.includes("open") && tradesChip.endsWith(String(before)), tradesChip);
  await page.screenshot({ path: join(shots, "stop_views_closed.png") });

  page.verdict("views after the agent stopped");
});
