// The page in headless Chromium against the real kavrix, with the simulated
// expert advisor as its terminal.
//
//   node e2e/page.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import {
  WEB,
  WEEKDAY,
  check,
  launchBrowser,
  run,
  scratchDir,
  serveProbe,
  startHost,
  startSimEa,
  textBecomes,
  watchedPage,
} from "./harness.mjs";

const [kavrix, simEaScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: page.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR");

const kavrixAt = (dataDir, port = "0") => [kavrix, "--headless", "--port", port, "--bridge-port", "0", "--data-dir", dataDir];

await run("page_e2e", async () => {
  const dataDir = scratchDir();
  const host = await startHost(kavrixAt(dataDir));

  const bare = await fetch(`${host.origin}/`);
  check("page without the token is refused", bare.status === 403, `status ${bare.status}`);

  const browser = await launchBrowser();
  const context = await browser.newContext({ serviceWorkers: "block" });
  await context.clock.install({ time: WEEKDAY });
  // Settings stored under the product's former name, present only before the first load.
  const legacy = JSON.stringify({ budget: { maxAmount: 500 }, activeMarkets: ["forex"] });
  await context.addInitScript((value) => {
    if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("brontel-config", value);
    }
  }, legacy);
  const page = await watchedPage(context);

  const response = await page.goto(host.url, { waitUntil: "load" });
  check("page loads", response?.status() === 200, `status ${response?.status()}`);
  const csp = response?.headers()["content-security-policy"] ?? "";
  check("policy sent with the page", csp.includes("connect-src") && csp.includes("'self'"), csp);

  const message = page.locator('[data-testid="mt5-message"]');
  const before = await textBecomes(message, "EA not connected");
  check("getStatus before the expert advisor: EA not connected", before === "EA not connected", `shown "${before}"`);
  check("no command error shown", (await page.locator('[data-testid="command-error"]').count()) === 0);

  const cookies = await context.cookies();
  const token = cookies.find((c) => c.name === `kavrix_token_${host.port}`);
  check("token cookie is HttpOnly and SameSite=Strict", token?.httpOnly === true && token?.sameSite === "Strict");

  // The former name's settings moved to the present key, and stay after a reload.
  const stored = () =>
    page.evaluate(() => [localStorage.getItem("kavrix-config"), localStorage.getItem("brontel-config")]);
  const [moved, left] = await stored();
  check("brontel-config moves to kavrix-config", moved === legacy && left === null, `${moved} / ${left}`);
  await page.reload({ waitUntil: "load" });
  await textBecomes(message, "EA not connected");
  const [kept, gone] = await stored();
  check("kavrix-config survives a reload", kept === legacy && gone === null, `${kept} / ${gone}`);

  // The access layer against the core: an unknown command gives the fallback
  // with the core's own text.
  await serveProbe(page, host.origin);
  const unknown = await page.evaluate(async () => {
    const probe = await import("/__probe.js");
    return probe.invoke_with_fallback("replay_start", { speed: 2 }, { running: false });
  });
  const notFound = "Command replay_start not found";
  check(
    "unknown command through invoke_with_fallback",
    JSON.stringify(unknown) === JSON.stringify({ data: { running: false, success: false, message: notFound }, error: notFound }),
    JSON.stringify(unknown),
  );
  const absent = await page.evaluate(async () => (await import("/__probe.js")).AnalyticsService.getOverall("XAU*,XAG*"));
  check(
    "a command this build lacks gives the six zeros with its text",
    absent.error === "analytics_overall is not available in this build" &&
      absent.data.success === false && absent.data.total_trades === 0 && absent.data.largest_loss === 0,
    JSON.stringify(absent),
  );

  startSimEa(simEaScript, host.bridgePort());
  const connected = await textBecomes(message, "EA connected");
  check("getStatus once sim-ea registers: EA connected", connected === "EA connected", `shown "${connected}"`);
  const account = await textBecomes(page.locator('[data-testid="mt5-account"]'), "51234567 SimBroker-Demo");
  check("account of the expert advisor is shown", account === "51234567 SimBroker-Demo", `shown "${account}"`);
  const probed = await page.evaluate(async () => (await import("/__probe.js")).Mt5Service.getStatus());
  check("Mt5Service.getStatus through the access layer", probed.data?.connected === true && probed.error === undefined,
    JSON.stringify(probed));
  await page.screenshot({ path: join(shots, "page_status.png") });
  page.verdict("status page");

  // The built page: no inline script, preloads of the role bundles.
  const html = readFileSync(join(WEB, "dist/index.html"), "utf8");
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  check("no inline script", scripts.length > 0 && scripts.every((m) => m[1].trim() === "" && /\bsrc=/.test(m[0])),
    scripts.map((m) => m[0]).join(" "));
  const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="\/assets\/([a-z-]+)-[\w-]+\.js"/g)].map((m) => m[1]);
  check("module preloads of vendor and query", preloads.includes("vendor") && preloads.includes("query"), preloads.join(","));

  await host.stop();
  await serviceWorkerMend(browser, dataDir);
});

// With the service worker active, a restart of kavrix on the same port gives
// the page a new invocation key: the navigation must come from the host.
async function serviceWorkerMend(browser, dataDir) {
  const first = await startHost(kavrixAt(dataDir));
  const context = await browser.newContext();
  await context.clock.install({ time: WEEKDAY });
  // While kavrix restarts, the page's poll and its event stream meet a closed port.
  const page = await watchedPage(context, { allow: [/Failed to load resource: net::ERR_CONNECTION_REFUSED/] });
  await page.goto(first.url, { waitUntil: "load" });
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener("controllerchange", resolve, { once: true }));
    }
  });
  const cached = await page.evaluate(async () => {
    const urls = [];
    for (const name of await caches.keys()) {
      for (const request of await (await caches.open(name)).keys()) urls.push(new URL(request.url).pathname);
    }
    return urls;
  });
  const expected = [];
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name), `${prefix}${entry.name}/`);
      else if (entry.name !== "sw.js" && !/^workbox-.*\.js$/.test(entry.name)) expected.push(`/${prefix}${entry.name}`);
    }
  };
  walk(join(WEB, "dist"), "");
  const sorted = (list) => [...list].sort().join(" ");
  check("precache holds every file but sw.js and its runtime, each once", sorted(cached) === sorted(expected),
    `cached ${sorted(cached)}; expected ${sorted(expected)}`);
  await first.stop();

  const second = await startHost(kavrixAt(dataDir, first.port));
  check("restarted on the same port", second.port === first.port, `${second.port} != ${first.port}`);
  await page.goto(second.url, { waitUntil: "load" });
  const message = page.locator('[data-testid="mt5-message"]');
  const shown = await textBecomes(message, "EA not connected");
  check("after a restart on the same port commands succeed", shown === "EA not connected", `shown "${shown}"`);
  check("no command error after the restart", (await page.locator('[data-testid="command-error"]').count()) === 0);
  const controlled = await page.evaluate(() => navigator.serviceWorker.controller !== null);
  check("the page is controlled by the service worker", controlled);
  page.verdict("service worker restart");
}
