// The page in headless Chromium against the real kavrix, with the simulated
// expert advisor as its terminal.
//
//   node e2e/page.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR

import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import {
  WEB,
  WEEKDAY,
  check,
  launchBrowser,
  pageKey,
  run,
  scratchDir,
  serveProbe,
  startHost,
  startSimEa,
  watchedPage,
} from "./harness.mjs";

const [kavrix, simEaScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: page.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR");

const kavrixAt = (dataDir, port = "0") => [kavrix, "--headless", "--port", port, "--bridge-port", "0", "--data-dir", dataDir];

const NOT_CONNECTED = "MT5 broker is not connected. The agent needs a live broker connection to trade.";
const NOT_CONNECTED_DETAIL = 'Make sure MetaTrader 5 is running with the KavrixEA attached, then click "Reconnect".';
const CONNECTED = "Connected to MT5 broker (Account #51234567, Balance: $10,000)";

const feedRows = (page) => page.locator('[data-testid="feed-row"]');
const rowTexts = (page) =>
  feedRows(page).evaluateAll((rows) => rows.map((r) => `${r.dataset.type}: ${r.querySelector('[data-part="message"]')?.textContent}`));

await run("page_e2e", async () => {
  const dataDir = scratchDir();
  // A home of its own: no MetaTrader 5 in it, and a Downloads folder.
  const home = scratchDir();
  mkdirSync(join(home, "Downloads"));
  const host = await startHost(kavrixAt(dataDir), { env: { HOME: home, WINEPREFIX: "" } });

  const bare = await fetch(`${host.origin}/`);
  check("page without the token is refused", bare.status === 403, `status ${bare.status}`);

  const browser = await launchBrowser();
  const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US" });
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

  const warning = feedRows(page).filter({ hasText: NOT_CONNECTED });
  await warning.waitFor({ timeout: 15000 }).catch(() => {});
  check("before the expert advisor: the feed's warning line", (await rowTexts(page)).join(" | ") === `warning: ${NOT_CONNECTED}`,
    (await rowTexts(page)).join(" | "));
  await warning.getByRole("button", { name: "Show details" }).click();
  const detail = await warning.locator("pre").textContent().catch(() => "(none)");
  check("Show details reveals what to do", detail === NOT_CONNECTED_DETAIL, `shown "${detail}"`);

  const cookies = await context.cookies();
  const token = cookies.find((c) => c.name === `kavrix_token_${host.port}`);
  check("token cookie is HttpOnly and SameSite=Strict", token?.httpOnly === true && token?.sameSite === "Strict");

  // The former name's settings moved to the present key, and stay after a reload.
  const stored = () =>
    page.evaluate(() => [localStorage.getItem("kavrix-config"), localStorage.getItem("brontel-config")]);
  const [moved, left] = await stored();
  check("brontel-config moves to kavrix-config", moved === legacy && left === null, `${moved} / ${left}`);
  await page.reload({ waitUntil: "load" });
  await feedRows(page).filter({ hasText: NOT_CONNECTED }).waitFor({ timeout: 15000 }).catch(() => {});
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
  const analytics = await page.evaluate(async () => (await import("/__probe.js")).AnalyticsService.getOverall("XAU*,XAG*"));
  check(
    "analytics through the access layer: no trades yet, no error",
    analytics.error === undefined && analytics.data.total_trades === 0 && analytics.data.net_profit === 0,
    JSON.stringify(analytics),
  );

  startSimEa(simEaScript, host.bridgePort());
  await feedRows(page).filter({ hasText: "Connected to MT5 broker" }).waitFor({ timeout: 20000 }).catch(() => {});
  const afterConnect = (await rowTexts(page)).join(" | ");
  check("once sim-ea registers the feed is cleared and holds the connected line", afterConnect === `system: ${CONNECTED}`,
    afterConnect);
  const probed = await page.evaluate(async () => (await import("/__probe.js")).Mt5Service.getStatus());
  check("Mt5Service.getStatus through the access layer", probed.data?.connected === true && probed.error === undefined,
    JSON.stringify(probed));
  await page.screenshot({ path: join(shots, "page_desk.png") });

  await setupWizard(page, host, home, shots);
  page.verdict("desk page");
  await narrowWindow(browser, host, shots);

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
  const status = page.waitForResponse((r) => r.url().endsWith("/ipc/mt5_get_status"), { timeout: 15000 });
  await page.goto(second.url, { waitUntil: "load" });
  const answer = await status.then((r) => r.json()).catch((err) => String(err));
  check("after a restart on the same port commands succeed",
    answer?.ok === true && answer.value?.message === "EA not connected", JSON.stringify(answer));
  const controlled = await page.evaluate(() => navigator.serviceWorker.controller !== null);
  check("the page is controlled by the service worker", controlled);
  page.verdict("service worker restart");
}

// The setup wizard against the real core: the tray item opens it, the step is
// kept across closing, and the expert-advisor controls show the core's answers.
async function setupWizard(page, host, home, shots) {
  const key = await pageKey(page);
  const wizard = page.getByRole("dialog");
  const stepText = () => wizard.getByTestId("wizard-step").textContent().catch(() => "(none)");
  const percent = () => wizard.getByTestId("wizard-percent").textContent().catch(() => "(none)");

  const feedBefore = await rowTexts(page);
  await host.tray("learn", key);
  await page.waitForTimeout(500);
  check("the tray's Start Learning changes nothing while no actions are registered",
    JSON.stringify(await rowTexts(page)) === JSON.stringify(feedBefore) && (await wizard.count()) === 0);

  await host.tray("setup", key);
  await wizard.getByText("MT5 Connection Setup").waitFor({ timeout: 10000 }).catch(() => {});
  check("the tray's setup item opens the wizard at step 1, 17%",
    (await stepText()) === "Step 1 of 6" && (await percent()) === "17%", `${await stepText()} ${await percent()}`);
  const link = wizard.getByRole("link", { name: "Download MetaTrader 5" });
  check("the MetaTrader 5 link opens a new window without a referrer",
    (await link.getAttribute("target")) === "_blank" && (await link.getAttribute("rel")) === "noopener noreferrer");
  await page.screenshot({ path: join(shots, "wizard_step1.png") });

  await wizard.getByRole("tab").nth(1).click();
  const preview = wizard.getByTestId("source-preview");
  await preview.waitFor({ timeout: 10000 }).catch(() => {});
  const shownSource = (await preview.textContent().catch(() => "")) ?? "";
  const source = readFileSync(join(WEB, "../../ea/KavrixEA.mq5"), "utf8");
  check("the preview shows the first 600 characters of the carried source, then ...",
    shownSource === `${source.slice(0, 600)}...`, shownSource.slice(0, 80));

  const install = wizard.getByRole("button", { name: /Install EA to MetaTrader 5/ });
  await install.click();
  const installLine = wizard.getByTestId("install-message");
  await installLine.waitFor({ timeout: 10000 }).catch(() => {});
  const installText = await installLine.textContent().catch(() => "(none)");
  const installTone = await installLine.getAttribute("class").catch(() => "");
  check("install without MetaTrader 5: the core's text in red",
    installText === "No MetaTrader 5 installation found. Please install MT5 first." && installTone.includes("text-loss"),
    `${installText} (${installTone})`);
  check("the install button is usable again at once", await install.isEnabled());

  await wizard.getByRole("button", { name: /Download KavrixEA\.mq5/ }).click();
  const saved = join(home, "Downloads", "KavrixEA.mq5");
  const path = await wizard.getByTestId("download-path").textContent({ timeout: 10000 }).catch(() => "(none)");
  const label = await wizard.getByRole("button", { name: /Saved to Downloads/ }).count();
  check("download saves the source into Downloads and shows the path",
    label === 1 && path === saved && readFileSync(saved, "utf8") === source, `${label} ${path}`);
  await page.screenshot({ path: join(shots, "wizard_step2.png") });

  await wizard.getByRole("tab").nth(3).click();
  check("the step-4 tab: Step 4 of 6, 67%", (await stepText()) === "Step 4 of 6" && (await percent()) === "67%");
  check("step 4 asks only for algorithmic trading",
    (await wizard.getByText("Allow algorithmic trading").count()) === 1 && (await wizard.getByText(/DLL/).count()) === 0);
  await page.getByTestId("dialog-backdrop").click({ position: { x: 10, y: 10 } });
  await wizard.waitFor({ state: "detached", timeout: 5000 }).catch(() => {});
  check("a backdrop click closes the wizard", (await wizard.count()) === 0);
  await host.tray("setup", key);
  await wizard.getByText("MT5 Connection Setup").waitFor({ timeout: 10000 }).catch(() => {});
  check("the tray opens it again at step 4, 67%", (await stepText()) === "Step 4 of 6" && (await percent()) === "67%");

  await wizard.getByRole("tab").nth(5).click();
  check("step 6 offers the connection test, Connected! while sim-ea is there",
    (await wizard.getByRole("button", { name: "Connected!" }).count()) === 1);
  await page.screenshot({ path: join(shots, "wizard_step6.png") });
  await wizard.getByRole("button", { name: "Connected!" }).click();
  await wizard.waitFor({ state: "detached", timeout: 5000 }).catch(() => {});
  check("Connected! closes the wizard", (await wizard.count()) === 0);
}

// Below 1024 px both side columns float over the centre, each with its backdrop.
async function narrowWindow(browser, host, shots) {
  const context = await browser.newContext({ serviceWorkers: "block", viewport: { width: 900, height: 720 } });
  await context.clock.install({ time: WEEKDAY });
  const page = await watchedPage(context);
  await page.goto(host.url, { waitUntil: "load" });
  await page.getByTestId("activity-feed").waitFor();
  const state = () =>
    page.evaluate(() =>
      ["left", "right"].map((side) => {
        const column = document.querySelector(`[data-testid="${side}-column"]`);
        return {
          open: column.dataset.open,
          position: getComputedStyle(column).position,
          backdrop: document.querySelector(`[data-testid="${side}-backdrop"]`) !== null,
        };
      }),
    );
  await page.waitForTimeout(400);
  const floating = await state();
  check("900 px: both side columns float, each with its backdrop",
    floating.every((c) => c.open === "true" && c.position === "fixed" && c.backdrop), JSON.stringify(floating));
  await page.screenshot({ path: join(shots, "page_900px.png") });

  // Between the two columns, where only the backdrops are.
  await page.mouse.click(440, 400);
  await page.waitForTimeout(400);
  const afterFirst = await state();
  check("a backdrop click closes that column only",
    afterFirst[0].open === "true" && afterFirst[0].backdrop && afterFirst[1].open === "false" && !afterFirst[1].backdrop,
    JSON.stringify(afterFirst));
  await page.mouse.click(440, 400);
  await page.waitForTimeout(400);
  const afterSecond = await state();
  check("the other backdrop closes the other column",
    afterSecond.every((c) => c.open === "false" && !c.backdrop), JSON.stringify(afterSecond));
  page.verdict("narrow window");
  await context.close();
}
