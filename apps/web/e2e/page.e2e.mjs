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
  within,
} from "./harness.mjs";
import { CONSERVATIVE } from "./desk.mjs";

const [kavrix, simEaScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: page.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR");

const kavrixAt = (dataDir, port = "0") => [kavrix, "--headless", "--port", port, "--bridge-port", "0", "--data-dir", dataDir];

const NOT_CONNECTED = "MT5 broker is not connected. The agent needs a live broker connection to trade.";
const NOT_CONNECTED_DETAIL = 'Make sure MetaTrader 5 is running with the KavrixEA attached, then click "Reconnect".';
const CONNECTED = "Connected to MT5 broker (Account #51234567, Balance: $10,000)";

const feedRows = (page) => page.locator('[data-testid="feed-row"]');
const rowTexts = (page) =>
  feedRows(page).evaluateAll((rows) =>
    rows.map((r) => `${r.dataset.type}: ${(r.querySelector('[data-part="message"]') ?? r.querySelector(".min-w-0"))?.textContent}`),
  );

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
  // Resume lists the refused starts on the console.
  const page = await watchedPage(context, { allow: [/^\[resume\] bot_start failures:/] });

  const response = await page.goto(host.url, { waitUntil: "load" });
  check("page loads", response?.status() === 200, `status ${response?.status()}`);
  const csp = response?.headers()["content-security-policy"] ?? "";
  check("policy sent with the page", csp.includes("connect-src") && csp.includes("'self'"), csp);

  const warning = feedRows(page).filter({ hasText: NOT_CONNECTED });
  await warning.waitFor({ timeout: within(15000) }).catch(() => {});
  check("before the expert advisor: the greeting's last line and the feed's warning line",
    (await rowTexts(page)).join(" | ") === `thinking: Checking broker connection | warning: ${NOT_CONNECTED}`,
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
  await feedRows(page).filter({ hasText: NOT_CONNECTED }).waitFor({ timeout: within(15000) }).catch(() => {});
  const [kept, gone] = await stored();
  check("kavrix-config survives a reload", kept === legacy && gone === null, `${kept} / ${gone}`);

  // The access layer against the core: an unknown command gives the fallback
  // with the core's own text.
  await serveProbe(page, host.origin);
  const unknown = await page.evaluate(async () => {
    const probe = await import("/__probe.js");
    return probe.invokeWithFallback("replay_start", { speed: 2 }, { running: false });
  });
  const notFound = "Command replay_start not found";
  check(
    "unknown command through invokeWithFallback",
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
  await feedRows(page).filter({ hasText: "Connected to MT5 broker" }).waitFor({ timeout: within(20000) }).catch(() => {});
  // The calendar runs on the real clock: a high-impact event of the simulated
  // terminal's next six hours may be announced right after the connection.
  const afterConnect = (await rowTexts(page)).filter((row) => !row.startsWith("news_event: ")).join(" | ");
  check("once sim-ea registers the feed is cleared and holds the connected line", afterConnect === `system: ${CONNECTED}`,
    afterConnect);
  const probed = await page.evaluate(async () => (await import("/__probe.js")).Mt5Service.getStatus());
  check("Mt5Service.getStatus through the access layer", probed.data?.connected === true && probed.error === undefined,
    JSON.stringify(probed));
  await page.screenshot({ path: join(shots, "page_desk.png") });

  await agentAgainstCore(page, shots);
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
  await freshLoad(browser);
  await serviceWorkerMend(browser, dataDir);
});

// A new user's first load: nothing stored or cached, and the manifest read as
// a browser that offers to install the page reads it, icons and all. No
// service worker: once one runs it answers the manifest from its cache, and
// the first load has none yet.
async function freshLoad(browser) {
  const host = await startHost(kavrixAt(scratchDir()));
  const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US" });
  await context.clock.install({ time: WEEKDAY });
  const failed = [];
  context.on("requestfailed", (r) => failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  context.on("response", (r) => {
    if (r.status() >= 400) failed.push(`${r.url()}: ${r.status()}`);
  });
  const page = await watchedPage(context);
  await page.goto(host.url, { waitUntil: "load" });
  await feedRows(page).filter({ hasText: NOT_CONNECTED }).waitFor({ timeout: within(15000) }).catch(() => {});

  const cdp = await context.newCDPSession(page);
  const manifest = await cdp.send("Page.getAppManifest");
  const parsed = JSON.parse(manifest.data || "null");
  check("the page's manifest is read without an error",
    manifest.errors.length === 0 && parsed?.short_name === "kavrix" && parsed.icons?.length === 3,
    JSON.stringify(manifest.errors) + " " + manifest.data.slice(0, 200));
  const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
  const iconErrors = installabilityErrors.filter((e) => /icon/.test(e.errorId));
  check("the installability check finds the manifest's icons", iconErrors.length === 0,
    JSON.stringify(installabilityErrors));

  // What reads a manifest fetches it and its icons without the page's cookie.
  const bare = async (path) => {
    const res = await fetch(`${host.origin}${path}`);
    return `${res.status} ${res.headers.get("content-type")} ${res.headers.get("set-cookie") ?? "no cookie"}`;
  };
  const publicFiles = [
    ["/manifest.webmanifest", "application/manifest+json"],
    ["/favicon.svg", "image/svg+xml"],
    ["/pwa-192.png", "image/png"],
    ["/pwa-512.png", "image/png"],
  ];
  for (const [path, type] of publicFiles) {
    const got = await bare(path);
    check(`${path} without the token: 200, no cookie`, got === `200 ${type} no cookie`, got);
  }
  for (const path of ["/", "/index.html", "/apple-touch-icon.png", "/sw.js"]) {
    const got = await bare(path);
    check(`${path} without the token: refused`, got.startsWith("403 "), got);
  }

  check("a fresh load: no failed request", failed.length === 0, failed.join(" | "));
  page.verdict("fresh load");
  await context.close();
  await host.stop();
}

// With the service worker active, a restart of kavrix on the same port gives
// the page a new invocation key: the navigation must come from the host.
async function serviceWorkerMend(browser, dataDir) {
  const first = await startHost(kavrixAt(dataDir));
  const context = await browser.newContext();
  await context.clock.install({ time: WEEKDAY });
  // While kavrix restarts, the page's polls and its event stream meet a closed
  // port, and then the new kavrix, which refuses the old page's key until the
  // navigation below (the commands after it must succeed).
  const page = await watchedPage(context, {
    allow: [
      /Failed to load resource: net::ERR_CONNECTION_REFUSED/,
      /Failed to load resource: the server responded with a status of 403 \(Forbidden\)/,
    ],
  });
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
  // Listened for once the new page has replaced the old one, whose last poll
  // could otherwise be the answer caught.
  await page.goto(second.url, { waitUntil: "commit" });
  const status = page.waitForResponse((r) => r.url().endsWith("/ipc/mt5_get_status"), { timeout: within(15000) });
  await page.waitForLoadState("load");
  const answer = await status.then((r) => r.json()).catch((err) => String(err));
  check("after a restart on the same port commands succeed",
    answer?.ok === true && answer.value?.message === "EA not connected", JSON.stringify(answer));
  const controlled = await page.evaluate(() => navigator.serviceWorker.controller !== null);
  check("the page is controlled by the service worker", controlled);
  page.verdict("service worker restart");
}

// Resume and a trade-mode apply against the real core, which has no strategy
// bundle here and so refuses every bot start: the refusals show in the feed.
async function agentAgainstCore(page, shots) {
  const log = [];
  const isBotCommand = (url) => {
    const path = new URL(url).pathname;
    return path.startsWith("/ipc/bot_") && path !== "/ipc/bot_get_status" ? path.slice(5) : null;
  };
  page.on("request", (r) => {
    const command = isBotCommand(r.url());
    if (command) log.push({ kind: "sent", command, body: r.postDataJSON() });
  });
  page.on("response", (r) => {
    const command = isBotCommand(r.url());
    if (command) log.push({ kind: "answered", command });
  });

  const panel = page.getByTestId("trade-mode-panel");
  const polled = await page.waitForResponse((r) => r.url().endsWith("/ipc/bot_get_status"), { timeout: within(15000) })
    .then((r) => r.json()).catch((err) => String(err));
  check("the panel's status poll is answered: no bot runs", JSON.stringify(polled) === JSON.stringify({ ok: true, value: { bots: [] } }),
    JSON.stringify(polled));
  check("no command error under the cards", (await panel.getByTestId("command-error").count()) === 0);

  await page.getByRole("button", { name: "Resume Trading" }).click();
  await feedRows(page).filter({ hasText: "Resumed 0/4" }).waitFor({ timeout: within(15000) }).catch(() => {});
  const starts = log.filter((e) => e.command === "bot_start");
  check("Resume sends exactly four bot_start, each after the previous answer",
    log.map((e) => `${e.kind} ${e.command}`).join(",") === Array(4).fill("sent bot_start,answered bot_start").join(","),
    log.map((e) => `${e.kind} ${e.command}`).join(","));
  check("their bodies are the conservative bundle",
    JSON.stringify(starts.filter((e) => e.kind === "sent").map((e) => e.body)) ===
      JSON.stringify(CONSERVATIVE.map((config) => ({ config }))),
    JSON.stringify(starts[0]?.body));
  const stored = await page.evaluate(() => localStorage.getItem("tradeMode.lastApplied"));
  check("Resume on empty storage stores conservative", stored === "conservative", String(stored));
  const resumed = (await rowTexts(page)).slice(-3);
  check("Resume's lines end with the refusal count and the core's text",
    resumed[0] === "system: No Trade Mode set — defaulting to Conservative. You can switch profiles in the Trade Mode panel." &&
      resumed[1] === "system: Resuming conservative Trade Mode…" &&
      resumed[2].startsWith("error: Resumed 0/4 bots. 4 failed: Strategy bundle not yet available: bundle not available: ") &&
      resumed[2].endsWith(". Wait for the next bundle fetch cycle (5 min) or check your network connection."),
    resumed.join(" | "));
  check("with nothing started the agent is idle: Resume shows again",
    await page.getByTitle("Resume trading").isVisible().catch(() => false));

  // The starts are held back a little so the pending state can be seen.
  log.length = 0;
  await page.route("**/ipc/bot_start", async (route) => {
    await new Promise((r) => setTimeout(r, 30));
    await route.continue();
  });
  await panel.getByTestId("mode-card-standard").click();
  const pending = await panel.getByText("starting 38…").waitFor({ timeout: within(5000) }).then(() => true, () => false);
  check("Standard with nothing running: no dialog, the card reads starting 38…",
    pending && (await page.getByText("Switching to Standard").count()) === 0);
  await page.screenshot({ path: join(shots, "trade_mode_pending.png") });
  await panel.getByTestId("mode-card-conservative").and(page.locator(":not([disabled])")).waitFor({ timeout: within(15000) }).catch(() => {});
  await page.unroute("**/ipc/bot_start");
  const sent = log.filter((e) => e.kind === "sent");
  const last = sent.at(-1)?.body?.config ?? {};
  check("Standard: bot_stop_all, then 38 bot_start ending with XAUUSD 1m canonical_ewrsi",
    sent.map((e) => e.command).join(",") === ["bot_stop_all", ...Array(38).fill("bot_start")].join(",") &&
      `${last.symbol} ${last.tag} ${last.strategy}` === "XAUUSD 1m canonical_ewrsi" && !("strategy_indicator_params" in last),
    `${sent.length} sent; last ${JSON.stringify(last)}`);
  const stopLine = (await rowTexts(page)).find((t) => t.includes("Stopping the bots failed"));
  check("the stop is answered: no stop failure is shown", stopLine === undefined, String(stopLine));
  check("the applied profile is stored", (await page.evaluate(() => localStorage.getItem("tradeMode.lastApplied"))) === "standard");
}

// The setup wizard against the real core: the tray item opens it, the step is
// kept across closing, and the expert-advisor controls show the core's answers.
async function setupWizard(page, host, home, shots) {
  const key = await pageKey(page);
  const wizard = page.getByRole("dialog");
  const stepText = () => wizard.getByTestId("wizard-step").textContent().catch(() => "(none)");
  const percent = () => wizard.getByTestId("wizard-percent").textContent().catch(() => "(none)");

  await host.tray("learn", key);
  const learningFailed = feedRows(page).filter({ hasText: "Learning failed to start" });
  await learningFailed.waitFor({ timeout: within(10000) }).catch(() => {});
  const learning = (await rowTexts(page)).slice(-2);
  check("the tray's Start Learning while idle: the learning lines",
    JSON.stringify(learning) === JSON.stringify([
      "thinking: Starting AI learning pipeline — this typically takes 2-5 minutes",
      "error: Learning failed to start: Unknown error",
    ]) && (await wizard.count()) === 0, learning.join(" | "));

  await host.tray("setup", key);
  await wizard.getByText("MT5 Connection Setup").waitFor({ timeout: within(10000) }).catch(() => {});
  check("the tray's setup item opens the wizard at step 1, 17%",
    (await stepText()) === "Step 1 of 6" && (await percent()) === "17%", `${await stepText()} ${await percent()}`);
  const link = wizard.getByRole("link", { name: "Download MetaTrader 5" });
  check("the MetaTrader 5 link opens a new window without a referrer",
    (await link.getAttribute("target")) === "_blank" && (await link.getAttribute("rel")) === "noopener noreferrer");
  await page.screenshot({ path: join(shots, "wizard_step1.png") });

  await wizard.getByRole("tab").nth(1).click();
  const preview = wizard.getByTestId("source-preview");
  await preview.waitFor({ timeout: within(10000) }).catch(() => {});
  const shownSource = (await preview.textContent().catch(() => "")) ?? "";
  const source = readFileSync(join(WEB, "../../ea/KavrixEA.mq5"), "utf8");
  check("the preview shows the first 600 characters of the carried source, then ...",
    shownSource === `${source.slice(0, 600)}...`, shownSource.slice(0, 80));

  const install = wizard.getByRole("button", { name: /Install EA to MetaTrader 5/ });
  await install.click();
  const installLine = wizard.getByTestId("install-message");
  await installLine.waitFor({ timeout: within(10000) }).catch(() => {});
  const installText = await installLine.textContent().catch(() => "(none)");
  const installTone = await installLine.getAttribute("class").catch(() => "");
  check("install without MetaTrader 5: the core's text in red",
    installText === "No MetaTrader 5 installation found. Please install MT5 first." && installTone.includes("text-loss"),
    `${installText} (${installTone})`);
  check("the install button is usable again at once", await install.isEnabled());

  await wizard.getByRole("button", { name: /Download KavrixEA\.mq5/ }).click();
  const saved = join(home, "Downloads", "KavrixEA.mq5");
  const path = await wizard.getByTestId("download-path").textContent({ timeout: within(10000) }).catch(() => "(none)");
  const label = await wizard.getByRole("button", { name: /Saved to Downloads/ }).count();
  check("download saves the source into Downloads and shows the path",
    label === 1 && path === saved && readFileSync(saved, "utf8") === source, `${label} ${path}`);
  await page.screenshot({ path: join(shots, "wizard_step2.png") });

  await wizard.getByRole("tab").nth(3).click();
  check("the step-4 tab: Step 4 of 6, 67%", (await stepText()) === "Step 4 of 6" && (await percent()) === "67%");
  check("step 4 asks only for algorithmic trading",
    (await wizard.getByText("Allow algorithmic trading").count()) === 1 && (await wizard.getByText(/DLL/).count()) === 0);
  await page.getByTestId("dialog-backdrop").click({ position: { x: 10, y: 10 } });
  await wizard.waitFor({ state: "detached", timeout: within(5000) }).catch(() => {});
  check("a backdrop click closes the wizard", (await wizard.count()) === 0);
  await host.tray("setup", key);
  await wizard.getByText("MT5 Connection Setup").waitFor({ timeout: within(10000) }).catch(() => {});
  check("the tray opens it again at step 4, 67%", (await stepText()) === "Step 4 of 6" && (await percent()) === "67%");

  await wizard.getByRole("tab").nth(5).click();
  check("step 6 offers the connection test, Connected! while sim-ea is there",
    (await wizard.getByRole("button", { name: "Connected!" }).count()) === 1);
  await page.screenshot({ path: join(shots, "wizard_step6.png") });
  await wizard.getByRole("button", { name: "Connected!" }).click();
  await wizard.waitFor({ state: "detached", timeout: within(5000) }).catch(() => {});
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
