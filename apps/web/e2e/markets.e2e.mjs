// The statistics of the chosen markets, in headless Chromium against the real
// kavrix with the simulated expert advisor and backend. kavrix's database holds
// an open GBPJPY trade whose position the terminal holds, counted before any
// trade closed, then also three closed GBPJPY trades and one closed XAUUSD
// trade. With nothing stored every market counts:
// the performance card and the status tiles count the forex trades; the card's
// market choice narrows both, and a stored choice of gold alone is kept over a
// reload and can be widened again.
//
//   node e2e/markets.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR

import { join } from "node:path";
import { check, invoke, openDesk, run, textBecomes } from "./harness.mjs";
import { control, insertTrade, startDesk } from "./desk.mjs";

const [kavrix, simEaScript, simBackendScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: markets.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR");

const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString().replace(/\.\d{3}Z$/, "+00:00");
const closed = (trade_id, symbol, order_type, entry_price, exit_price, profit_loss) => ({
  trade_id, symbol, bot_id: `${symbol}:canonical_rsi_wave:15m`, order_type, entry_price, exit_price, lot_size: 0.05,
  status: "closed", profit_loss, entry_time: iso(3_600_000), exit_time: iso(1_800_000), strategy: "canonical_rsi_wave",
});
const CLOSED = [
  closed("gj-1", "GBPJPY", "buy", 190.1, 190.25, 1.2),
  closed("gj-2", "GBPJPY", "sell", 190.4, 190.3, 0.8),
  closed("gj-3", "GBPJPY", "buy", 190.2, 190.15, -0.25),
  closed("xau-1", "XAUUSD", "buy", 2000, 2005, 5),
];

// What each choice of markets must show: the card's first two tiles and its
// realized profit, the status tiles' win rate, its line and the open-trade count.
const EVERY = { total: "Total Trades51 open", rate: "Win Rate75.0%", realized: "R: $6.75", tileRate: "75.0%", tileLine: "5 trades", open: "1" };
const FOREX = { total: "Total Trades41 open", rate: "Win Rate66.7%", realized: "R: $1.75", tileRate: "66.7%", tileLine: "4 trades", open: "1" };
const GOLD = { total: "Total Trades1", rate: "Win Rate100.0%", net: "Net P/L$5.00", tileRate: "100.0%", tileLine: "1 trades", open: "0" };

await run("page_markets_e2e", async () => {
  const { host, db, terminal } = await startDesk(kavrix, simEaScript, simBackendScript);
  const position = await control(terminal.controlPort, { command: "open_position", symbol: "GBPJPY", type: "buy", volume: 0.05 });
  insertTrade(db, {
    trade_id: "gj-open", symbol: "GBPJPY", bot_id: "GBPJPY:canonical_rsi_wave:15m", order_type: "buy",
    entry_price: position.price, lot_size: 0.05, status: "open", entry_time: iso(600_000), strategy: "canonical_rsi_wave",
    mt5_order_id: position.ticket,
  });

  const { page, key } = await openDesk(host, "conservative");
  const card = page.getByTestId("performance-card");
  const cardTiles = card.getByTestId("perf-tile");
  const choice = card.getByTestId("market-choice");

  // The open trade alone: no closed trade yet, and the card still counts it,
  // with its floating profit as the net; the tiles below say the same.
  await textBecomes(cardTiles.first(), "Total Trades11 open");
  const zero = (await invoke(host.origin, key, "analytics_overall")).value;
  check("an open trade and none closed: the core's zero result counts it, and so does the card",
    zero?.total_trades === 0 && zero?.open_trades === 1 && zero?.realized_pl === 0 && typeof zero?.unrealized_pl === "number" &&
      (await cardTiles.first().textContent()) === "Total Trades11 open",
    `${JSON.stringify(zero)}; the card: ${await cardTiles.first().textContent()}`);
  const [, rate, net] = await cardTiles.allTextContents();
  const split = /^Net P\/L(\$-?\d+\.\d\d)R: \$0\.00 \| U: (\$-?\d+\.\d\d)$/.exec(net ?? "");
  const tiles = [await textBecomes(page.getByTestId("winrate-sub"), "1 trades"), await page.getByTestId("winrate-value").textContent(),
    await page.getByTestId("net-value").textContent()];
  check("the card: no win rate, the open trade's profit as the net and its split; the tiles say the same",
    rate === "Win Rate--" && split !== null && split[1] === split[2] &&
      JSON.stringify(tiles) === JSON.stringify(["1 trades", "--", split[1]]),
    `${rate}; ${net}; the tiles: ${JSON.stringify(tiles)}`);

  for (const row of CLOSED) insertTrade(db, row);
  await page.reload({ waitUntil: "load" });

  // Once the card's first tile reads `expected.total`: everything the choice must show, as shown.
  async function shows(expected) {
    await textBecomes(cardTiles.first(), expected.total);
    await textBecomes(page.getByTestId("winrate-sub"), expected.tileLine);
    const tiles = await cardTiles.allTextContents();
    const shown = {
      total: tiles[0],
      rate: tiles[1],
      ...(expected.realized ? { realized: /R: \$-?\d+\.\d\d/.exec(tiles[2])?.[0] } : { net: tiles[2] }),
      tileRate: await page.getByTestId("winrate-value").textContent(),
      tileLine: await page.getByTestId("winrate-sub").textContent(),
      open: await page.getByTestId("tile-open").locator(".text-2xl").textContent(),
    };
    return { ok: JSON.stringify(shown) === JSON.stringify(expected), detail: JSON.stringify(shown) };
  }
  const pressed = async () =>
    (await choice.getByRole("button").evaluateAll((bs) => bs.map((b) => `${b.textContent} ${b.getAttribute("aria-pressed")}`))).join(", ");
  const pick = (label) => choice.getByRole("button", { name: label }).click();
  const core = async (filter) => JSON.stringify((await invoke(host.origin, key, "analytics_overall", { symbolFilter: filter })).value);

  const every = await shows(EVERY);
  check("nothing stored: the card and the tiles count the forex trades, closed and open", every.ok,
    `${every.detail}; the core: ${await core(null)}`);
  check("the market choice shows both markets chosen", (await pressed()) === "Gold true, Forex true", await pressed());
  await page.screenshot({ path: join(shots, "markets_every.png") });

  await pick("Gold");
  const forex = await shows(FOREX);
  check("Gold off: forex alone", forex.ok && (await pressed()) === "Gold false, Forex true",
    `${forex.detail} ${await pressed()}; the core: ${await core("!XAU*,!XAG*")}`);

  await pick("Gold");
  await pick("Forex");
  const gold = await shows(GOLD);
  check("Gold on, Forex off: gold alone, the open GBPJPY trade not counted", gold.ok && (await pressed()) === "Gold true, Forex false",
    `${gold.detail} ${await pressed()}; the core: ${await core("XAU*,XAG*")}`);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("kavrix-config") ?? "{}").activeMarkets);
  check("the choice is stored", JSON.stringify(stored) === '["commodities"]', JSON.stringify(stored));
  await page.screenshot({ path: join(shots, "markets_gold.png") });

  await page.reload({ waitUntil: "load" });
  const kept = await shows(GOLD);
  check("after a reload the stored gold-alone choice stands", kept.ok && (await pressed()) === "Gold true, Forex false",
    `${kept.detail} ${await pressed()}`);
  await pick("Forex");
  const widened = await shows(EVERY);
  check("and Forex counts every market again", widened.ok && (await pressed()) === "Gold true, Forex true",
    `${widened.detail} ${await pressed()}`);

  page.verdict("the statistics of the chosen markets");
});
