// An open trade after Pause Agent, in headless Chromium against the real
// kavrix with the simulated expert advisor and backend: while the trade stays
// open the open-trades list follows its profit as the terminal's price moves;
// once the terminal has closed it the list empties and the page stops asking.
//
//   node e2e/paused-trades.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR

import { join } from "node:path";
import { check, invoke, openDesk, run, until, within } from "./harness.mjs";
import { control, insertTrade, serverTime, startDesk } from "./desk.mjs";

const [kavrix, simEaScript, simBackendScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: paused-trades.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR");

// The open trades' cadence while a trade is open.
const POLL_MS = 5000;

const signed = (pl) => `${pl >= 0 ? "+" : ""}${pl.toFixed(2)}`;

await run("page_paused_trades_e2e", async () => {
  const { host, db, terminal } = await startDesk(kavrix, simEaScript, simBackendScript);
  const controlPort = terminal.controlPort;

  // A EURUSD buy the terminal holds and the row that records it; no bot of
  // the Conservative profile trades EURUSD.
  const opened = await control(controlPort, { command: "open_position", symbol: "EURUSD", type: "buy", volume: 0.1 });
  insertTrade(db, {
    trade_id: "seed-EURUSD", symbol: "EURUSD", bot_id: "EURUSD:rsi:15m", order_type: "buy", entry_price: opened.price,
    lot_size: 0.1, status: "open", entry_time: new Date(Date.now() - 600_000).toISOString().replace(/\.\d{3}Z$/, "+00:00"),
    strategy: "rsi", mt5_order_id: opened.ticket,
    comment: { source: "auto", strategy: "rsi", timeframe: "15m", voting_strategies: [] },
  });
  // The terminal quotes a symbol with a 1-minute series at its newest close, so
  // a bar moves the position's profit to where the test wants it.
  let minute = Date.now() - 10 * 60_000;
  const quoteAt = async (pips) => {
    const close = Number((opened.price + pips * 0.0001).toFixed(5));
    minute += 60_000;
    await control(controlPort, { command: "append_bar", symbol: "EURUSD", timeframe: "1m", bar: {
      time: serverTime(minute), open: close, high: close, low: close, close,
    } });
  };
  await quoteAt(10);

  const { page, key } = await openDesk(host, "conservative");
  const feed = page.locator('[data-testid="feed-row"]');
  const list = page.getByTestId("active-trades");
  const seedCard = list.getByTestId("trade-card").filter({ hasText: "EURUSD" });
  const coreTrades = async () => (await invoke(host.origin, key, "trades_get_open")).value?.trades ?? [];
  const corePl = async () => (await coreTrades()).find((t) => t.trade_id === "seed-EURUSD")?.profit_loss;
  // The page's requests for the open trades, and its answers.
  const asked = [];
  const answered = [];
  const isOpenTrades = (r) => new URL(r.url()).pathname === "/ipc/trades_get_open";
  page.on("request", (r) => isOpenTrades(r) && asked.push(Date.now()));
  page.on("response", (r) => isOpenTrades(r) && answered.push(Date.now()));

  // Trading with the profile's bots, then Pause.
  await feed.filter({ hasText: "Connected to MT5 broker" }).first().waitFor({ timeout: within(60000) }).catch(() => {});
  await page.getByRole("button", { name: "Resume Trading" }).click();
  const resumed = feed.filter({ hasText: "Resumed 4 bots in conservative mode." });
  await resumed.first().waitFor({ timeout: within(120000) }).catch(() => {});
  check("Resume starts the 4 bots", (await resumed.count()) === 1);
  await page.getByTitle("Stop agent").click();
  await page.getByText("Stop Agent", { exact: true }).waitFor({ timeout: within(5000) });
  await page.getByText("Pause Agent", { exact: true }).click();
  const pauseLine = feed.filter({ hasText: "Agent paused — open trades are still running in MT5." });
  await pauseLine.first().waitFor({ timeout: within(60000) }).catch(() => {});
  check("Pause Agent settles: the agent rests, Resume is offered",
    (await pauseLine.count()) === 1 && (await page.getByTitle("Resume trading").count()) === 1 &&
      (await page.getByTestId("header-phase").textContent()) === "Idle",
    await page.getByTestId("header-phase").textContent());

  // Until the card shows the core's profit, following the page's cadence:
  // given up once the page has had three answers since the move (the second
  // was asked after it), or after that long should it not ask at all.
  // Resolves to what the card shows.
  const followed = async (pl) => {
    const from = answered.length;
    const end = Date.now() + within(4 * POLL_MS);
    for (;;) {
      const shown = await seedCard.getByTestId("trade-pl").textContent({ timeout: within(5000) }).catch(() => "(none)");
      if (shown === signed(pl) || answered.length - from >= 3 || Date.now() > end) return shown;
      await page.waitForTimeout(250);
    }
  };
  const seen = [];
  for (const pips of [-15, 7]) {
    await quoteAt(pips);
    const pl = await corePl();
    const shown = await followed(pl);
    seen.push(pl);
    check(`paused, the terminal ${pips > 0 ? "+" : ""}${pips} pips: the list shows the core's ${signed(pl)}`,
      typeof pl === "number" && shown === signed(pl), `${shown}; the core ${pl}`);
  }
  check("the profit moved between the two", seen[0] < 0 && seen[1] > 0, JSON.stringify(seen));
  const tile = await page.getByTestId("tile-open").getByTestId("open-total").textContent().catch(() => "(none)");
  const openNow = await coreTrades();
  const total = openNow.reduce((sum, t) => sum + (t.profit_loss ?? 0), 0);
  check("and the Open Trades tile the core's total", tile === signed(total), `${tile}; the core ${JSON.stringify(openNow)}`);
  await page.screenshot({ path: join(shots, "paused_trades_open.png") });

  // The terminal closes every position the history holds open (a bot may have
  // opened one of its own before Pause): the next answer lists none.
  for (const t of openNow) {
    if (Number.isInteger(t.mt5_order_id)) await control(controlPort, { command: "drop_ticket", ticket: t.mt5_order_id });
  }
  const emptied = await until(within(4 * POLL_MS), async () => (await list.getByText("No open trades").count()) === 1);
  check("once the terminal closed the trade the list shows none", emptied === true,
    JSON.stringify(await list.getByTestId("trade-card").allTextContents()));
  const before = asked.length;
  await page.waitForTimeout(3 * POLL_MS);
  check("and the page no longer asks for the open trades", asked.length === before, `${asked.length - before} requests`);
  page.verdict("open trades after Pause");
});
