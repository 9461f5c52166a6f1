// The desk's display views in headless Chromium against the real kavrix,
// with the simulated expert advisor as its terminal: connection, the error
// lines of each view against the answers the core gave, the budget settings.
//
//   node e2e/views.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR

import { createServer } from "node:net";
import { join } from "node:path";
import { startControlledSimEa } from "./desk.mjs";
import { check, launchBrowser, run, scratchDir, startHost, textBecomes, watchedPage, within } from "./harness.mjs";

const [kavrix, simEaScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: views.e2e.mjs KAVRIX SIM_EA_PY SCREENSHOT_DIR");

// A Wednesday during the London and New York overlap.
const WEDNESDAY = new Date("2026-12-16T13:00:00Z");
const NOT_CONNECTED = 'MT5 is not connected. Click "Reconnect" or "Setup Connection".';

// The bridge keeps its port across the Reconnect's restart only when it is given one.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(String(port)));
    });
  });
}

// The page's connection watch: the MT5 status every 3 s; a Reconnect looks
// every 2 s, reads the answer 0.5 s later and gives up after 15 looks. The
// page shows the link as it is within one whole watch and one poll more.
const STATUS_POLL_MS = 3000;
const RECONNECT_WATCH_MS = 15 * (2000 + 500);
const WATCH_SETTLES_MS = RECONNECT_WATCH_MS + STATUS_POLL_MS;

// The commands each view shows the failures of.
const VIEW_COMMANDS = {
  "live-trading-status": ["analytics_overall", "trades_get_open", "bot_get_status"],
  "performance-card": ["analytics_overall"],
  "active-trades": ["trades_get_open"],
  "commission-card": ["commission_get_balance"],
  "news-panel": ["get_calendar_events"],
};

await run("page_views_e2e", async () => {
  const bridgePort = await freePort();
  const host = await startHost([kavrix, "--headless", "--port", "0", "--bridge-port", bridgePort, "--data-dir", scratchDir()], {
    env: { HOME: scratchDir(), WINEPREFIX: "" },
  });
  const browser = await launchBrowser();
  const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US", viewport: { width: 1400, height: 900 } });
  await context.clock.install({ time: WEDNESDAY });
  const page = await watchedPage(context);

  // The last answer of each command, as the page received it, and whether
  // each of its status answers read connected.
  const answers = {};
  const statusAnswers = [];
  page.on("response", async (r) => {
    const path = new URL(r.url()).pathname;
    if (!path.startsWith("/ipc/")) return;
    const body = await r.json().catch(() => null);
    if (body) answers[path.slice(5)] = body;
    if (path === "/ipc/mt5_get_status") statusAnswers.push(body?.ok === true && body.value?.connected === true);
  });

  // Until `locator` reads `expected`, following the page's watch rather than
  // a clock: the page learns of the link only from its status answers, so the
  // wait gives up once two answers since now have read `connected` (the first
  // one moves the page, the second leaves it time to show it), however slowly
  // a loaded machine brings them; or, should the page stop asking, after
  // three whole watches. Resolves to what the locator shows.
  async function followWatch(locator, expected, connected) {
    const from = statusAnswers.length;
    const end = Date.now() + within(3 * WATCH_SETTLES_MS);
    for (;;) {
      const shown = (await locator.textContent({ timeout: within(5000) }).catch(() => null)) ?? "(none)";
      if (shown === expected) return shown;
      if (statusAnswers.slice(from).filter((c) => c === connected).length >= 2 || Date.now() > end) {
        return `${shown} after ${statusAnswers.length - from} status answers`;
      }
      await page.waitForTimeout(250);
    }
  }

  await page.goto(host.url, { waitUntil: "load" });
  const header = page.getByTestId("header-bar");
  const card = page.getByTestId("account-card");

  // Before the expert advisor.
  const title = await followWatch(card.getByTestId("account-title"), "Disconnected", false);
  const error = await followWatch(card.getByTestId("connection-error"), NOT_CONNECTED, false);
  check("before sim-ea: the account card reads Disconnected with the watch's text", title === "Disconnected" && error === NOT_CONNECTED,
    `${title} / ${error}`);
  check("and the header Offline", (await page.getByTestId("connection-badge").textContent()) === "Offline");

  const retried = page.waitForResponse((r) => r.url().endsWith("/ipc/mt5_retry"), { timeout: within(15000) });
  await card.getByRole("button", { name: "Reconnect" }).click();
  const waiting = card.getByRole("button", { name: "Waiting for EA..." });
  const waitingShown = await waiting.waitFor({ timeout: within(5000) }).then(() => true, () => false);
  check("Reconnect reads Waiting for EA... and is disabled while it runs", waitingShown && (await waiting.isDisabled()));
  await retried.catch(() => {});

  await startControlledSimEa(simEaScript, bridgePort);
  const connected = await followWatch(card.getByTestId("account-title"), "MT5 Connected", true);
  check("after sim-ea registers: MT5 Connected", connected === "MT5 Connected", connected);
  check("the header reads Live", (await textBecomes(page.getByTestId("connection-badge"), "Live")) === "Live");
  check("the account number is sim-ea's login",
    (await card.getByTestId("account-number").textContent().catch(() => "(none)")) === "Account #51234567");
  check("a Balance box and no Equity box",
    (await card.getByTestId("figure-balance").count()) === 1 && (await card.getByTestId("figure-equity").count()) === 0);

  // Each view's error lines are the errors of its commands' last answers.
  await page.waitForTimeout(2000);
  for (const [view, commands] of Object.entries(VIEW_COMMANDS)) {
    const expected = [...new Set(commands.map((c) => answers[c]).filter((a) => a && !a.ok).map((a) => a.error))];
    const shown = await page.getByTestId(view).getByTestId("command-error").allTextContents();
    check(`${view}: the error lines of its last answers (${expected.length})`, JSON.stringify(shown) === JSON.stringify(expected),
      `shown ${JSON.stringify(shown)}; answered ${JSON.stringify(commands.map((c) => answers[c]))}`);
  }
  // The status panel polled the real bot status, which answers with no bot running.
  check("the bot status was asked and answered",
    answers.bot_get_status?.ok === true && Array.isArray(answers.bot_get_status.value?.bots), JSON.stringify(answers.bot_get_status));
  await page.screenshot({ path: join(shots, "views_desk.png") });

  // The budget settings.
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("kavrix-config") ?? "{}").budget);
  const budgetChip = header.getByTestId("header-budget");
  const openBudget = () => page.getByRole("button", { name: /^Budget/ }).click();
  await openBudget();
  const max = page.getByLabel("Maximum Budget");
  await max.fill("500");
  check("Maximum Budget 500: the header reads $500", (await textBecomes(budgetChip, "$500")) === "$500");
  await page.reload({ waitUntil: "load" });
  await openBudget();
  check("after a reload the field still reads 500", (await page.getByLabel("Maximum Budget").inputValue()) === "500");
  check("and the header $500", (await textBecomes(budgetChip, "$500")) === "$500");
  await page.getByLabel("Maximum Budget").fill("");
  check("cleared: 0 stored, the header $0", (await textBecomes(budgetChip, "$0")) === "$0" && (await stored())?.maxAmount === 0,
    JSON.stringify(await stored()));
  const target = page.getByLabel("Profit Target");
  await target.fill("25");
  await target.fill("");
  check("Profit Target cleared: Off shows, null stored",
    (await target.inputValue()) === "" && (await target.getAttribute("placeholder")) === "Off" && (await stored())?.profitTarget === null,
    JSON.stringify(await stored()));

  await header.getByTitle("Setup / EA Install").click();
  const wizard = page.getByRole("dialog").getByText("MT5 Connection Setup");
  check("the header's setup button opens the wizard", await wizard.waitFor({ timeout: within(5000) }).then(() => true, () => false));
  check("no error-boundary fallback", (await page.getByText("Something went wrong").count()) === 0);
  page.verdict("views against the core");
});
