// The page's polling against the recording fake host, with the page's clock
// moved by hand.
//
//   node e2e/clock.e2e.mjs PAGE_TEST_HOST

import { fake, installFakeHost } from "./fake-host.mjs";
import { WEEKDAY, check, launchBrowser, run, startHost, textBecomes, watchedPage } from "./harness.mjs";

const [testHost] = process.argv.slice(2);
if (!testHost) throw new Error("usage: clock.e2e.mjs PAGE_TEST_HOST");

const connected = { value: { connected: true, message: "EA connected", account: 7001, server: "Fake-Demo" } };

await run("page_clock_e2e", async () => {
  const host = await startHost([testHost]);
  const browser = await launchBrowser();
  const context = await browser.newContext({ serviceWorkers: "block" });
  await installFakeHost(context, { mt5_get_status: connected });
  await context.clock.install({ time: WEEKDAY });
  const page = await watchedPage(context);
  await page.goto(host.url, { waitUntil: "load" });
  const message = page.locator('[data-testid="mt5-message"]');
  check("status from the fake host", (await textBecomes(message, "EA connected")) === "EA connected");
  const subscribed = await page.evaluate(() => window.__fakeHost.streams.length);
  check("the page subscribes to the tray's events over one stream", subscribed === 1, `${subscribed} streams`);

  await page.clock.pauseAt(new Date(WEEKDAY.getTime() + 60_000));
  await fake.clear(page);
  const gaps = async (ms) => {
    const start = await page.evaluate(() => Date.now());
    await page.clock.runFor(ms);
    const calls = (await fake.calls(page)).filter((c) => c.command === "mt5_get_status");
    await fake.clear(page);
    return calls.map((c) => c.at - start);
  };
  const visible = await gaps(9000);
  check("MT5 status polled every 3 s", JSON.stringify(visible) === "[3000,6000,9000]", JSON.stringify(visible));

  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    Object.defineProperty(document, "hidden", { value: true, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  const hidden = await gaps(9000);
  check("polls go on while the page is hidden", JSON.stringify(hidden) === "[3000,6000,9000]", JSON.stringify(hidden));

  // An answer lands in real time; the page's own timers then need the clock.
  const settle = async (done) => {
    for (let i = 0; i < 40 && !(await done()); i++) {
      await page.waitForTimeout(25);
      await page.clock.runFor(20);
    }
  };
  const errorLine = page.locator('[data-testid="command-error"]');
  await fake.answer(page, "mt5_get_status", { error: "MT5 bridge is not running" });
  await page.clock.runFor(3000);
  await settle(async () => (await errorLine.count()) > 0);
  const shown = await errorLine.textContent().catch(() => "(none)");
  check("a failed poll shows its error text", shown === "MT5 bridge is not running", `shown "${shown}"`);
  check("the view keeps the fallback's state", (await page.locator('[data-testid="mt5-state"]').textContent()) ===
    "disconnected");

  await fake.answer(page, "mt5_get_status", connected);
  await page.clock.runFor(3000);
  await settle(async () => (await errorLine.count()) === 0);
  check("the error goes with the next good answer",
    (await page.locator('[data-testid="command-error"]').count()) === 0);
  page.verdict("clock");
});
