// The desk trades on after the page closes positions, in headless Chromium
// against the real kavrix with the simulated expert advisor and backend. With
// the Standard profile running over a GBPJPY position, a switch to Conservative
// with "Close all open positions now" and back to Standard leaves the risk
// tracker as the terminal's positions say, and a bot trades again; so it does
// after Stop → "Close All Trades" and Resume. Meanwhile the Performance card
// shows the open trade's profit, the feed names the switch's close and the
// balance follows the terminal's loss.
//
//   node e2e/mode-switch-trades.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR

import { join } from "node:path";
import { check, invoke, openDesk, run, textBecomes, until, within } from "./harness.mjs";
import { control, insertTrade, serverTime, startDesk } from "./desk.mjs";

const [kavrix, simEaScript, simBackendScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: mode-switch-trades.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR");

const STANDARD_BOTS = 38;
// Standard's cells less the three gold cells Conservative keeps.
const DROPPED_CELLS = 34;
const RESUME_WITHIN_MS = 300_000; // 38 starts under sanitizers

// One one-minute bar on each symbol of the Standard profile: a series of one
// bar gives no strategy enough candles, so no bot enters until the test gives
// gold a series that signals. The engine enters forex only in its liquid
// sessions of real UTC time, gold at any hour.
const QUIET_CLOSE = {
  XAUUSD: 2041, EURUSD: 1.08, GBPUSD: 1.27, USDJPY: 150, USDCHF: 0.88, NZDUSD: 0.6, USDCAD: 1.36, EURJPY: 162,
  GBPJPY: 190, AUDUSD: 0.66,
};

// Gold falls forty points, zig-zags and rises fourteen: the RSI wave bots sell
// the end of that third wave on the newest bar.
const WAVE_STEPS = [...Array(40).fill(-1), ...Array(4).fill(1), ...Array(4).fill(-1), ...Array(14).fill(1), -1];

const MINUTE = 60_000;

await run("page_mode_switch_e2e", async () => {
  const { host, db, terminal } = await startDesk(kavrix, simEaScript, simBackendScript);
  const controlPort = terminal.controlPort;
  const bar = (symbol, time, open, close) => control(controlPort, { command: "append_bar", symbol, timeframe: "1m",
    bar: { time: serverTime(time), open, high: Math.max(open, close), low: Math.min(open, close), close } });

  const start = Math.floor(Date.now() / MINUTE) * MINUTE - 100 * MINUTE;
  for (const [symbol, close] of Object.entries(QUIET_CLOSE)) await bar(symbol, start, close, close);

  // A GBPJPY sell the Standard profile's GBPJPY bot opened before this start,
  // 8.4 pips under water.
  const sold = await control(controlPort,
    { command: "open_position", symbol: "GBPJPY", type: "sell", volume: 0.05, stop_loss: 190.3, take_profit: 189.4 });
  await bar("GBPJPY", start + MINUTE, 190, 190.084);
  insertTrade(db, {
    trade_id: "seed-GBPJPY", symbol: "GBPJPY", bot_id: "GBPJPY:canonical_rsi_wave:15m", order_type: "sell",
    entry_price: sold.price, lot_size: 0.05, status: "open",
    entry_time: new Date(Date.now() - 600_000).toISOString().replace(/\.\d{3}Z$/, "+00:00"),
    strategy: "canonical_rsi_wave", signal_reason: "RSI-W3 fade", mt5_order_id: sold.ticket,
    comment: { sl: 190.3, tp: 189.4, source: "auto", strategy: "canonical_rsi_wave", timeframe: "1m", voting_strategies: [] },
  });

  // The wave series on gold's one-minute bars, its newest bar this minute; a
  // bot started later sees the same signal on the same newest bar.
  let driven = false;
  const driveGoldEntry = async () => {
    if (driven) return;
    driven = true;
    const newest = Math.floor(Date.now() / MINUTE) * MINUTE;
    let close = 2040;
    await bar("XAUUSD", newest - WAVE_STEPS.length * MINUTE, 2041, close);
    for (const [i, step] of WAVE_STEPS.entries()) {
      await bar("XAUUSD", newest - (WAVE_STEPS.length - 1 - i) * MINUTE, close, close + step);
      close += step;
    }
  };

  const { page, key } = await openDesk(host, "standard");
  const feed = page.locator('[data-testid="feed-row"]');
  const openTrades = async () => (await invoke(host.origin, key, "trades_get_open")).value?.trades ?? [];
  const risk = async () => (await invoke(host.origin, key, "bot_get_risk_status")).value ?? {};
  const riskText = (r) => `total_open_positions ${r.total_open_positions}, current_risk ${r.current_risk}`;
  const modeCard = (title) => page.getByTestId("trade-mode-panel").getByRole("button", { name: new RegExp(`^${title}`) });
  const modeStatus = (title) => modeCard(title).getByTestId("mode-status");
  const resumedLines = feed.filter({ hasText: `Resumed ${STANDARD_BOTS} bots in standard mode.` });
  // Resolves to the first trade a bot opened that is not among `before`.
  const newBotTrade = (before) => until(within(90_000), async () => (await openTrades()).find((t) =>
    !before.includes(t.mt5_order_id) && t.source === "auto" && t.mt5_order_id !== sold.ticket));

  // Standard over the GBPJPY position.
  await feed.filter({ hasText: "Connected to MT5 broker" }).first().waitFor({ timeout: within(60000) }).catch(() => {});
  await page.getByRole("button", { name: "Resume Trading" }).click();
  await resumedLines.first().waitFor({ timeout: within(RESUME_WITHIN_MS) }).catch(() => {});
  check(`Resume starts the ${STANDARD_BOTS} bots of Standard`, (await resumedLines.count()) === 1,
    JSON.stringify(await feed.allTextContents()));
  const gbpjpy = page.getByTestId("active-trades").getByTestId("trade-card").filter({ hasText: "GBPJPY" });
  await gbpjpy.first().waitFor({ timeout: within(30000) }).catch(() => {});
  check("the open trades list the GBPJPY position", (await gbpjpy.count()) === 1);
  const held = await risk();
  check("the risk tracker counts the terminal's one position and its risk",
    held.total_open_positions === 1 && held.current_risk > 0, riskText(held));

  // One trade open, none closed: the card shows the open trade's profit.
  const floating = (await openTrades()).find((t) => t.trade_id === "seed-GBPJPY")?.profit_loss;
  const net = page.getByTestId("performance-card").getByTestId("perf-tile").filter({ hasText: "Net P/L" });
  const split = `R: $0.00 | U: $${floating?.toFixed(2)}`;
  const shownSplit = await textBecomes(net.getByTestId("perf-sub"), split);
  check(`with one open trade and none closed the card shows ${split}`,
    typeof floating === "number" && floating < 0 && shownSplit === split, `${shownSplit}; the core ${floating}`);
  const netValue = await net.getByTestId("perf-value").textContent();
  check("and its Net P/L is that profit", netValue === `$${floating?.toFixed(2)}`, netValue);
  await page.screenshot({ path: join(shots, "mode_switch_open.png") });

  // Conservative, closing the dropped symbols' positions now, once the panel
  // knows the bots that run.
  await textBecomes(modeStatus("Standard"), `${STANDARD_BOTS}/${STANDARD_BOTS} running`);
  await modeCard("Conservative").click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor({ timeout: within(10000) }).catch(() => page.screenshot({ path: join(shots, "mode_switch_no_dialog.png") }));
  const summary = `${DROPPED_CELLS} bots will be stopped — 1 open position in MT5 across 1 symbol.`;
  const said = await dialog.getByText(/bots will be stopped/).textContent();
  check(`the dialog says "${summary}"`, said === summary, said);
  await dialog.getByRole("button", { name: /^Close all open positions now/ }).click();
  // Watched from the click on: later lines of its kind push it out of the feed.
  const closedLine = feed.filter({ hasText: "Closed 1 positions on GBPJPY." }).first()
    .waitFor({ timeout: within(60000) }).then(() => true, () => false);
  const conservative = await textBecomes(modeStatus("Conservative"), "4/4 started", within(RESUME_WITHIN_MS));
  check("Conservative starts its 4 bots", conservative === "4/4 started", conservative);
  check("the feed names the switch's close of GBPJPY", await closedLine, JSON.stringify(await feed.allTextContents()));
  check("the core holds no open trade", (await openTrades()).length === 0, JSON.stringify(await openTrades()));

  // The loss is the terminal's: the balance on the page follows it.
  const account = (await invoke(host.origin, key, "mt5_get_account")).value;
  const balance = `$${account?.balance?.toLocaleString("en-US")}`;
  const shownBalance = await textBecomes(page.getByTestId("figure-balance"), balance, within(30000));
  check(`the balance follows the terminal's ${balance} after the loss`,
    account?.balance < 10000 && shownBalance.endsWith(balance), shownBalance);

  // Back to Standard: no symbol is dropped, so no dialog.
  await modeCard("Standard").click();
  const standard = await textBecomes(modeStatus("Standard"), `${STANDARD_BOTS}/${STANDARD_BOTS} started`,
    within(RESUME_WITHIN_MS));
  check(`Standard starts its ${STANDARD_BOTS} bots`, standard === `${STANDARD_BOTS}/${STANDARD_BOTS} started`, standard);
  const released = await risk();
  check("after the switch the risk tracker holds no position and no risk, as the terminal",
    released.total_open_positions === 0 && released.current_risk === 0, riskText(released));

  // The desk trades again.
  await driveGoldEntry();
  const first = await newBotTrade([]);
  check("after the switch a bot opens a new trade", first !== null,
    `${riskText(await risk())}; open ${JSON.stringify(await openTrades())}`);
  await page.screenshot({ path: join(shots, "mode_switch_traded.png") });

  // Stop → "Close All Trades", then Resume: the desk trades again.
  await page.getByTitle("Stop agent").click();
  await page.getByText("Stop Agent", { exact: true }).waitFor({ timeout: within(5000) });
  await page.getByText("Close All Trades", { exact: true }).click();
  // On a loaded machine a second gold bot can enter before the stop: every trade is closed.
  const stopped = feed.filter({ hasText: /Agent stopped and [1-9]\d* positions closed\./ });
  await stopped.first().waitFor({ timeout: within(60000) }).catch(() => {});
  check("Close All Trades closes the bots' trades",
    (await stopped.count()) === 1 && (await openTrades()).length === 0,
    JSON.stringify(await feed.allTextContents()));
  const afterClose = await risk();
  check("and the risk tracker holds no position and no risk",
    afterClose.total_open_positions === 0 && afterClose.current_risk === 0, riskText(afterClose));
  // The feed keeps few lines of this kind: the Resume's own is a row not there before.
  const earlier = await resumedLines.elementHandles();
  await page.getByTitle("Resume trading").click();
  const resumedAgain = await page.waitForFunction(([line, old]) =>
    [...document.querySelectorAll('[data-testid="feed-row"]')].some((r) => r.textContent.includes(line) && !old.includes(r)),
  [`Resumed ${STANDARD_BOTS} bots in standard mode.`, earlier], { timeout: within(RESUME_WITHIN_MS) }).catch(() => null);
  check("Resume starts the Standard bots again", resumedAgain !== null, JSON.stringify(await feed.allTextContents()));
  await driveGoldEntry();
  const second = await newBotTrade(first ? [first.mt5_order_id] : []);
  check("after Close All Trades and Resume a bot opens a new trade", second !== null,
    `${riskText(await risk())}; open ${JSON.stringify(await openTrades())}`);

  page.verdict("mode switch and close-all");
  // A bot stop before the host stops, so no cycle is cut in the middle of a request.
  await invoke(host.origin, key, "bot_stop_all");
});
