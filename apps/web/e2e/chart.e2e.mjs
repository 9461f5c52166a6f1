// The live chart card in headless Chromium: against the real kavrix with the
// simulated expert advisor (its clock flowing), and against the recording
// fake host with a fixture analysis (its clock moved by hand).
//
//   node e2e/chart.e2e.mjs KAVRIX SIM_EA_PY PAGE_TEST_HOST SCREENSHOT_DIR

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fake, installFakeHost } from "./fake-host.mjs";
import { WEB, WEEKDAY, check, launchBrowser, run, scratchDir, startHost, startSimEa, textBecomes, watchedPage, within } from "./harness.mjs";

const [kavrix, simEaScript, testHost, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: chart.e2e.mjs KAVRIX SIM_EA_PY PAGE_TEST_HOST SCREENSHOT_DIR");

// Wednesday 16 December 2026, 10:00 UTC: the London session.
const WEDNESDAY = new Date("2026-12-16T10:00:00Z");

// The parameter map of the default settings, exactly as sent.
const DEFAULT_PARAMS = readFileSync(join(WEB, "e2e/fixtures/gold-params.json"), "utf8").trim();

// A small gold analysis: a rising impulse, its levels and the RSI wave.
function fixture(count) {
  const t0 = Math.floor(WEEKDAY.getTime() / 1000) - count * 60;
  const candles = Array.from({ length: count }, (_, i) => {
    const base = 2340 + 10 * Math.sin(i / 4) + i * 0.3;
    return [t0 + 60 * i, base, base + 1.5, base - 1.5, base + (i % 3 === 0 ? -0.8 : 0.8)];
  });
  const at = (i) => candles[i][2];
  return {
    valid: true,
    reason: "fixture",
    symbol: "XAUUSD",
    candle_count: count,
    candles,
    candles_start_index: 100,
    extra: {
      impulse_points: [
        { index: 102, price: candles[2][3], label: "W0", is_high: false },
        { index: 106, price: at(6), label: "W1", is_high: true },
        { index: 110, price: candles[10][3], label: "W2", is_high: false },
        { index: 113, price: at(13), label: "WA", is_high: true },
      ],
      fib_retracements: [{ price: 2342, ratio: 0.618, touched: true }],
      fib_expansions: [{ price: 2352, ratio: 1.618, touched: false }],
      rsi_wave: { points: [{ index: 113, value: 62, label: "WB", is_peak: true }] },
      htf: { timeframe: "1h", impulse_points: [{ index: 104, price: 2345.671, label: "W1", is_high: true }], correction: { points: [] },
        fib_retracements: [], fib_expansions: [] },
      round_number_levels: [{ price: 2350 }],
      session_levels: [{ price: 2355, session: "London", kind: "high" }],
    },
  };
}

await run("page_chart_e2e", async () => {
  const browser = await launchBrowser();

  // The real kavrix: the card follows what the core answers, first without a
  // terminal, then with the simulated one, then after it dropped.
  {
    const host = await startHost([kavrix, "--headless", "--port", "0", "--bridge-port", "0", "--data-dir", scratchDir()]);
    // The bridge reports its port after the page address.
    for (let i = 0; i < within(100) && !host.bridgePort(); i++) await new Promise((r) => setTimeout(r, 100));
    const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US", viewport: { width: 1400, height: 900 } });
    await context.clock.install({ time: WEDNESDAY });
    const page = await watchedPage(context);
    const answers = [];
    page.on("response", async (r) => {
      const command = new URL(r.url()).pathname.replace(/^\/ipc\//, "");
      if (command !== "gold_get_analysis" && command !== "get_candles") return;
      answers.push({ command, args: JSON.parse(r.request().postData() ?? "{}"), body: await r.json().catch(() => null) });
    });
    await page.goto(host.url, { waitUntil: "load" });
    const card = page.getByTestId("live-chart");
    await card.waitFor();

    // The newest answer to `command` after `since` answers, once it is drawn.
    const followed = async (command, { wanted = () => true, since = 0, ok } = {}) => {
      const mine = (a, i) => i >= since && a.command === command && a.body && wanted(a.args) && (ok === undefined || a.body.ok === ok);
      for (let i = 0; i < within(300) && !answers.some(mine); i++) await page.waitForTimeout(100);
      const answer = answers.findLast(mine);
      if (!answer) return { answer, ok: false, detail: "no answer" };
      if (answer.body.ok) {
        const chart = page.getByTestId("wave-chart");
        await chart.waitFor({ timeout: within(10000) }).catch(() => {});
        const pane = page.getByTestId("price-pane");
        const shown = Number(await pane.getAttribute("data-candles").catch(() => "0"));
        const digits = await pane.getAttribute("data-price-digits").catch(() => null);
        return { answer, digits, ok: shown > 0 && (await chart.locator("canvas").count()) > 0, detail: `${shown} candles shown` };
      }
      if (command === "gold_get_analysis") {
        // A refused analysis falls back quietly: the empty chart, no error line.
        const empty = card.getByText("No candle data available.");
        await empty.waitFor({ timeout: within(10000) }).catch(() => {});
        const errors = await card.getByText("Failed to fetch chart").count();
        return { answer, ok: (await empty.count()) === 1 && errors === 0, detail: `error lines ${errors}` };
      }
      const line = await textBecomes(card.getByTestId("chart-error"), answer.body.error);
      const empty = (await card.getByText("No candle data available.").count()) === 1;
      return { answer, ok: line === `Failed to fetch chart: ${answer.body.error}` && empty, detail: `${line} / empty ${empty}` };
    };

    const alone = await followed("gold_get_analysis", { ok: false });
    check("without a terminal the gold chart shows only \"No candle data available.\"", alone.ok,
      `${alone.detail}: ${alone.answer?.body?.error}`);

    const sim = startSimEa(simEaScript, host.bridgePort());
    await page.getByTestId("feed-row").filter({ hasText: "Connected to MT5 broker" }).waitFor({ timeout: within(30000) }).catch(() => {});
    const gold = await followed("gold_get_analysis", { ok: true, since: answers.length });
    check("gold mode asks for the XAUUSD analysis with the settings' parameters",
      JSON.stringify(gold.answer?.args) === `{"symbol":"XAUUSD","count":2000,"timeframe":"1m","params":${DEFAULT_PARAMS}}`,
      JSON.stringify(gold.answer?.args));
    check("gold mode shows the terminal's candles", gold.ok, gold.detail);
    check("the XAUUSD price scale has two decimals", gold.digits === "2", String(gold.digits));

    await card.getByRole("button", { name: "Forex" }).click();
    await card.getByLabel("Pair").selectOption("USDJPY");
    await card.getByLabel("TF").selectOption("4h");
    const forex = await followed("get_candles", { wanted: (args) => args.timeframe === "4h" });
    check("forex USDJPY 4H asks for 500 candles",
      JSON.stringify(forex.answer?.args) === '{"symbol":"USDJPY","timeframe":"4h","count":500}', JSON.stringify(forex.answer?.args));
    check("the description names the pair", (await card.getByText("USDJPY candles + RSI(14)").count()) === 1);
    check(`forex mode shows what the core answered (${forex.answer?.body?.ok ? "candles" : "its refusal"})`, forex.ok, forex.detail);
    if (forex.answer?.body?.ok) {
      const sent = forex.answer.body.value.candles.length;
      const rsi = Number(await page.getByTestId("rsi-pane").getAttribute("data-points"));
      check("the RSI pane has a value for every candle after the 14th", rsi === Math.max(0, sent - 14), `${rsi} of ${sent}`);
      check("the USDJPY price scale has three decimals", forex.digits === "3", String(forex.digits));
    }
    await card.screenshot({ path: join(shots, "chart_real.png") });

    await card.getByLabel("Pair").selectOption("EURUSD");
    const euro = await followed("get_candles", { wanted: (args) => args.symbol === "EURUSD" && args.timeframe === "4h", ok: true });
    // The scale follows the pair of the candles drawn, so wait for EURUSD's.
    for (let i = 0; i < within(100) && (await page.getByTestId("price-pane").getAttribute("data-price-digits")) !== "5"; i++) {
      await page.waitForTimeout(100);
    }
    check("the EURUSD price scale has five decimals",
      euro.ok && (await page.getByTestId("price-pane").getAttribute("data-price-digits")) === "5", euro.detail);
    await card.screenshot({ path: join(shots, "chart_eurusd.png") });

    // The terminal drops: the gold chart falls back quietly again.
    sim.kill("SIGTERM");
    await card.getByRole("button", { name: "Gold" }).click();
    const dropped = await followed("gold_get_analysis", { ok: false, since: answers.length });
    check("after the terminal dropped the gold chart shows only \"No candle data available.\"", dropped.ok,
      `${dropped.detail}: ${dropped.answer?.body?.error}`);
    page.verdict("real kavrix");
    await context.close();
  }

  // The recording fake: gold mode with a fixture, the clock moved by hand.
  {
    const host = await startHost([testHost]);
    const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US", viewport: { width: 1400, height: 900 } });
    await installFakeHost(context, {
      mt5_get_status: { value: { connected: true, message: "EA connected", account: 7001, server: "Fake-Demo", balance: 1000 } },
      gold_get_analysis: { value: fixture(40) },
    });
    await context.clock.install({ time: WEEKDAY });
    await context.clock.pauseAt(WEEKDAY);
    const page = await watchedPage(context);
    await page.goto(host.url, { waitUntil: "load" });
    // Query results reach the page through timers of the moved clock.
    const settleUntil = async (done) => {
      for (let i = 0; i < 100 && !(await done()); i++) {
        await page.waitForTimeout(50);
        await page.clock.runFor(1);
      }
    };
    const goldCalls = async () => (await fake.calls(page)).filter((c) => c.command === "gold_get_analysis");
    const labels = () => page.locator("[data-floating]").count();
    const card = page.getByTestId("live-chart");
    await card.waitFor();
    // The chart's code arrives with the first chart, and React reveals it after its
    // 300 ms throttle for suspended content, on the page's paused clock: move that clock
    // in steps far short of the 5 s cycle until the chart has drawn its labels.
    for (let i = 0; i < 100 && !((await page.getByTestId("wave-chart").count()) === 1 && (await labels()) > 0); i++) {
      await page.waitForTimeout(50);
      await page.clock.runFor(50);
    }
    const start = await page.evaluate(() => Date.now());

    const first = (await goldCalls())[0];
    check("at mount: XAUUSD, 2000 candles, 1m and the parameter map",
      JSON.stringify(first?.args) === `{"symbol":"XAUUSD","count":2000,"timeframe":"1m","params":${DEFAULT_PARAMS}}`,
      JSON.stringify(first?.args));
    const once = await labels();
    check("floating labels drawn", once > 0, String(once));

    for (let t = 0; t < 10000; t += 1000) {
      await page.clock.runFor(1000);
      await settleUntil(async () => true);
    }
    // The cycle restarts when an answer lands, a clock tick after its call.
    const times = (await goldCalls()).map((c) => c.at - start);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    check("then every 5000 ms", gaps.length === 2 && gaps.every((g) => g >= 5000 && g <= 5002), JSON.stringify(times));

    for (let i = 0; i < 3; i++) {
      const before = (await goldCalls()).length;
      await card.getByRole("button", { name: "Refresh" }).click();
      await settleUntil(async () => (await goldCalls()).length > before && (await card.getByRole("button", { name: "Refresh" }).isEnabled()));
    }
    check("after three refreshes as many floating labels as after one", (await labels()) === once, `${await labels()} / ${once}`);
    await card.screenshot({ path: join(shots, "chart_gold.png") });

    await fake.clear(page);
    const picked = await page.evaluate(() => Date.now());
    await card.getByLabel("TF").selectOption("5m");
    const idle = async () => card.getByRole("button", { name: "Refresh" }).isEnabled();
    await settleUntil(async () => (await goldCalls()).length > 0 && (await idle()));
    const tf = await goldCalls();
    // The clock moves 1 ms per look here, far short of the 5 s cycle.
    check("a new TF loads at once", tf.length === 1 && tf[0].args.timeframe === "5m" && tf[0].at - picked < 1000,
      JSON.stringify(tf.map((c) => [c.args.timeframe, c.at - picked])));

    await fake.answer(page, "gold_get_analysis", { value: fixture(14) });
    await card.getByRole("button", { name: "Refresh" }).click();
    await settleUntil(async () => (await page.getByTestId("price-pane").getAttribute("data-candles")) === "14");
    check("14 candles: candles shown, the RSI pane empty",
      (await page.getByTestId("price-pane").getAttribute("data-candles")) === "14" &&
        (await page.getByTestId("rsi-pane").getAttribute("data-points")) === "0");
    page.verdict("fake host");
  }
});
