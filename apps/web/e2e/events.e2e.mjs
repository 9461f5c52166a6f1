// Core events reach the page's listen() through the host's event stream.
//
//   node e2e/events.e2e.mjs PAGE_TEST_HOST

import { WEEKDAY, check, launchBrowser, run, serveProbe, startHost, watchedPage } from "./harness.mjs";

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

  const key = await page.locator('meta[name="kavrix-invoke-key"]').getAttribute("content");
  const tray = async (item) => {
    const res = await fetch(`${host.origin}/tray/${item}`, {
      method: "POST",
      headers: { "X-Kavrix-Key": key, Origin: host.origin, "Content-Type": "application/json" },
      body: "{}",
    });
    if (res.status !== 200) throw new Error(`tray call answered ${res.status}`);
  };

  // Two subscribers; the first one leaves after the first event.
  await page.evaluate(async () => {
    const { listen } = await import("/__probe.js");
    window.__first = [];
    window.__second = [];
    window.__stopFirst = await listen("tray-open-setup", (e) => window.__first.push(e), { target: "main" });
    await listen("tray-open-setup", (e) => window.__second.push(e));
  });
  const received = (name, count) =>
    page.waitForFunction((args) => window[args[0]].length >= args[1], [name, count], { timeout: 10000 }).then(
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
  page.verdict("events");
});
