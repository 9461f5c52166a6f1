// The page's timers against the recording fake host, with the page's clock
// moved by hand: the MT5 poll, the connection watch, the wizard's connection
// test.
//
//   node e2e/clock.e2e.mjs PAGE_TEST_HOST

import { fake, installFakeHost, settleUntil } from "./fake-host.mjs";
import { WEEKDAY, check, launchBrowser, run, startHost, watchedPage } from "./harness.mjs";

const [testHost] = process.argv.slice(2);
if (!testHost) throw new Error("usage: clock.e2e.mjs PAGE_TEST_HOST");

const connected = { value: { connected: true, message: "EA connected", account: 7001, server: "Fake-Demo", balance: 25000.5 } };
const notConnected = { value: { connected: false, message: "EA not connected", account: null, balance: null } };
const CONNECTED_LINE = "Connected to MT5 broker (Account #7001, Balance: $25,000.5)";
const OPENING = "[useConnection] EA never connected after 15s, opening wizard";

await run("page_clock_e2e", async () => {
  const host = await startHost([testHost]);
  const browser = await launchBrowser();

  // A page whose clock stands still at load; answers and renders land in
  // real time, the page's timers only when the test moves the clock.
  async function open(answers) {
    const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US" });
    await installFakeHost(context, answers);
    await context.clock.install({ time: WEEKDAY });
    await context.clock.pauseAt(WEEKDAY);
    const page = await watchedPage(context);
    page.logs = [];
    page.on("console", (m) => page.logs.push(m.text()));
    await page.goto(host.url, { waitUntil: "load" });
    await page.getByTestId("activity-feed").waitFor();
    await settle(page);
    return page;
  }
  // Lets answers land and the renders they cause run, moving the clock only
  // by the zero-delay timers the query cache uses to hand results on.
  async function settle(page, ms = 300) {
    for (let waited = 0; waited < ms; waited += 50) {
      await page.waitForTimeout(50);
      await page.clock.runFor(0);
    }
  }
  const wizard = (page) => page.getByRole("dialog");
  const wizardOpen = async (page) => (await wizard(page).getByText("MT5 Connection Setup").count()) === 1;
  const rows = (page) =>
    page.locator('[data-testid="feed-row"]').evaluateAll((all) =>
      all.map((r) => `${r.dataset.type}: ${(r.querySelector('[data-part="message"]') ?? r.querySelector(".min-w-0"))?.textContent}`),
    );

  // Polling: every 3 s, also while the page is hidden.
  {
    const page = await open({ mt5_get_status: connected });
    check("the page subscribes to the tray's events over one stream",
      (await page.evaluate(() => window.__fakeHost.streams.length)) === 1);
    await fake.clear(page);
    const gaps = async (ms) => {
      const start = await page.evaluate(() => Date.now());
      for (let t = 0; t < ms; t += 1000) {
        await page.clock.runFor(1000);
        await settle(page, 50);
      }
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

    // A core that stops answering reads as a lost connection; its return
    // clears the feed down to the connected line.
    await fake.answer(page, "mt5_get_status", { error: "MT5 bridge is not running" });
    await page.clock.runFor(3000);
    await settleUntil(page, async () => (await rows(page)).at(-1)?.startsWith("error:"));
    const lost = await rows(page);
    check("loss: the feed's error line",
      lost.at(-1) === "error: Lost connection to MT5 broker. Waiting for EA to reconnect...", lost.join(" | "));
    await fake.answer(page, "mt5_get_status", connected);
    await page.clock.runFor(3000);
    await settleUntil(page, async () => (await rows(page)).length === 1);
    const back = await rows(page);
    check("return: the feed is cleared and holds the connected line",
      JSON.stringify(back) === JSON.stringify([`system: ${CONNECTED_LINE}`]), back.join(" | "));
    page.verdict("polling and loss");
  }

  // No expert advisor: the wizard opens by itself at 15 s and closes at step 1 when one registers.
  {
    const page = await open({ mt5_get_status: notConnected });
    await page.clock.runFor(14900);
    await settle(page);
    check("no wizard at 14.9 s", !(await wizardOpen(page)));
    await page.clock.runFor(100);
    await settleUntil(page, () => wizardOpen(page));
    check("the wizard opens by itself at 15 s", await wizardOpen(page));
    check("with its console line", page.logs.includes(OPENING), page.logs.filter((l) => l.includes("useConnection")).join(" | "));
    await wizard(page).getByRole("tab").nth(2).click();
    await fake.answer(page, "mt5_get_status", connected);
    await page.clock.runFor(3000);
    await settleUntil(page, async () => !(await wizardOpen(page)));
    check("it closes when the status turns connected", !(await wizardOpen(page)));
    await fake.emit(page, "tray-open-setup");
    await settleUntil(page, () => wizardOpen(page));
    const step = await wizard(page).getByTestId("wizard-step").textContent().catch(() => "(none)");
    check("and is back at step 1", step === "Step 1 of 6", step);
    page.verdict("wizard opened by the watch");
  }

  // A wizard the user opened stays open.
  {
    const page = await open({ mt5_get_status: notConnected });
    await page.clock.runFor(1000);
    await fake.emit(page, "tray-open-setup");
    await settle(page);
    await wizard(page).getByRole("tab").nth(1).click();
    await page.clock.runFor(15000);
    await settle(page);
    check("no console line when the user opened the wizard", !page.logs.includes(OPENING));
    await fake.answer(page, "mt5_get_status", connected);
    await page.clock.runFor(3000);
    const connectedShown = async () => (await rows(page)).join() === `system: ${CONNECTED_LINE}`;
    await settleUntil(page, connectedShown);
    check("the EA registered", await connectedShown());
    const step = await wizard(page).getByTestId("wizard-step").textContent().catch(() => "(none)");
    check("the user's wizard stays open at its step when the EA registers", step === "Step 2 of 6", step);
    page.verdict("wizard opened by the user");
  }

  // Test Connection against an EA that never registers.
  {
    const page = await open({ mt5_get_status: notConnected, mt5_retry: notConnected });
    await fake.emit(page, "tray-open-setup");
    await settle(page);
    await wizard(page).getByRole("tab").nth(5).click();
    // Between two polls.
    await page.clock.runFor(1500);
    await settle(page);
    await fake.clear(page);
    const t0 = await page.evaluate(() => Date.now());
    const button = wizard(page).getByRole("button", { name: /Test Connection|Connecting\.\.\./ });
    await button.click();
    await settle(page);
    for (let second = 1; second <= 9; second++) {
      await page.clock.runFor(1000);
      await settle(page);
    }
    await page.clock.runFor(999);
    await settle(page);
    const before = await button.textContent();
    await page.clock.runFor(1);
    await settle(page);
    const after = await button.textContent();
    // Two more seconds: the button looks no more.
    for (let second = 1; second <= 2; second++) {
      await page.clock.runFor(1000);
      await settle(page);
    }
    const calls = (await fake.calls(page)).map((c) => ({ command: c.command, at: c.at - t0 }));
    const retries = calls.filter((c) => c.command === "mt5_retry").map((c) => c.at);
    check("one retry, right after the first look", JSON.stringify(retries) === "[0]", JSON.stringify(calls));
    // The poll restarts its 3 s after each of its answers; what is left once
    // one look per whole second from 0 to 10 s is taken out must be the poll.
    const rest = calls.filter((c) => c.command === "mt5_get_status").map((c) => c.at);
    const looks = [];
    for (let k = 0; k <= 10; k++) {
      const i = rest.indexOf(k * 1000);
      if (i >= 0) looks.push(rest.splice(i, 1)[0]);
    }
    const pollGaps = rest.slice(1).map((at, i) => at - rest[i]);
    check("eleven status looks from the button, 1000 ms apart from the first",
      looks.length === 11 && rest.length >= 3 && rest.length <= 4 && pollGaps.every((g) => g >= 3000),
      JSON.stringify(calls));
    check("Connecting... until the tenth look at 10 s, then Test Connection",
      before === "Connecting..." && after === "Test Connection", `${before} / ${after}`);
    page.verdict("test connection");
  }
});
