// Core events reach the page's listen() through the host's event stream.
//
//   node e2e/events.e2e.mjs PAGE_TEST_HOST

import { WEEKDAY, check, launchBrowser, pageKey, run, serveProbe, startHost, watchedPage, within } from "./harness.mjs";

const [testHost] = process.argv.slice(2);
if (!testHost) throw new Error("usage: events.e2e.mjs PAGE_TEST_HOST");

await run("page_events_e2e", async () => {
  const host = await startHost([testHost]);
  const browser = await launchBrowser();
  const context = await browser.newContext({ serviceWorkers: "block" });
  await context.clock.install({ time: WEEKDAY });
  const page = await watchedPage(context);
  const shellCalls = [];
  page.on("request", (r) => {
    if (new URL(r.url()).pathname.startsWith("/ipc/plugin")) shellCalls.push(r.url());
  });
  await page.goto(host.url, { waitUntil: "load" });
  await serveProbe(page, host.origin);

  const key = await pageKey(page);
  const tray = (item) => host.tray(item, key);

  // Two subscribers; the first one leaves after the first event.
  await page.evaluate(async () => {
    const { listen } = await import("/__probe.js");
    window.__first = [];
    window.__second = [];
    window.__stopFirst = await listen("tray-open-setup", (e) => window.__first.push(e), { target: "main" });
    await listen("tray-open-setup", (e) => window.__second.push(e));
  });
  const received = (name, count) =>
    page.waitForFunction((args) => window[args[0]].length >= args[1], [name, count], { timeout: within(10000) }).then(
      () => true,
      () => false,
    );

  await tray("open-setup");
  check("listen gets tray-open-setup once its stream is open", await received("__first", 1));
  const first = await page.evaluate(() => window.__first);
  check("the handler gets the event's name and its payload", JSON.stringify(first) ===
    JSON.stringify([{ event: "tray-open-setup", payload: null }]), JSON.stringify(first));

  await page.evaluate(() => window.__stopFirst());
  await tray("open-setup");
  check("the remaining subscriber gets the next event", await received("__second", 2));
  const after = await page.evaluate(() => window.__first.length);
  check("nothing reaches a handler after unlisten", after === 1, `${after} events`);

  check("no shell subscription command is sent", shellCalls.length === 0, shellCalls.join(", "));

  // The page's own subscriptions: "start-learning" runs the agent's learning
  // action; "open-setup" opens the wizard.
  const feed = page.locator('[data-testid="activity-feed"]');
  await feed.getByText("Connected to MT5 broker").waitFor({ timeout: within(10000) });
  // The two tray-open-setup events above opened the wizard too.
  const wizard = page.getByRole("dialog");
  check("the page's wizard opened on the earlier tray-open-setup", (await wizard.getByText("MT5 Connection Setup").count()) === 1);
  await page.getByTestId("dialog-backdrop").click({ position: { x: 5, y: 5 } });
  await wizard.waitFor({ state: "detached", timeout: within(5000) }).catch(() => {});
  const feedBefore = await feed.innerText();
  await page.evaluate(async () => {
    const { listen } = await import("/__probe.js");
    window.__learning = [];
    await listen("tray-start-learning", (e) => window.__learning.push(e));
  });
  await tray("start-learning");
  check("tray-start-learning reaches the page", await received("__learning", 1));
  await feed.getByText("Learning failed to start: Unknown error").waitFor({ timeout: within(10000) }).catch(() => {});
  const feedAfter = await feed.innerText();
  check("tray-start-learning while idle: the learning pipeline's start and its failure",
    feedAfter.includes("Starting AI learning pipeline — this typically takes 2-5 minutes") &&
      feedAfter.includes("Learning failed to start: Unknown error") &&
      (await page.getByText("MT5 Connection Setup").count()) === 0,
    `${JSON.stringify(feedBefore)} -> ${JSON.stringify(feedAfter)}`);
  await tray("open-setup");
  await wizard.getByText("MT5 Connection Setup").waitFor({ timeout: within(10000) }).catch(() => {});
  check("tray-open-setup opens the setup wizard at step 1",
    (await wizard.getByText("Step 1 of 6").count()) === 1, await wizard.innerText().catch(() => "(none)"));
  page.verdict("events");
});
