// The agent as the page shows it while the core runs bots, in headless
// Chromium against the real kavrix with the simulated expert advisor and
// backend. Bots started through the commands, not by the page, show as a
// trading agent with its Stop at a fresh load and after a reload, and the page
// sends no bot command of its own for it; a trade-mode apply from a resting
// agent ends with Stop; and after the terminal drops and returns, the re-scan
// that ends the agent's analysis leaves Stop, not "Idle".
//
//   node e2e/follow-bots.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR

import { join } from "node:path";
import { check, invoke, openDesk, run, watchedPage, within } from "./harness.mjs";
import { CONSERVATIVE, bundleVersion, startDesk } from "./desk.mjs";

const [kavrix, simEaScript, simBackendScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: follow-bots.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR");

const CONNECTED = "Connected to MT5 broker";

const TITLES = { Stop: "Stop agent", Resume: "Resume trading" };

// What the page shows of the agent: the controls on screen and the header's phase.
async function agentNow(page) {
  const shown = [];
  for (const [name, title] of Object.entries(TITLES)) {
    if (await page.getByTitle(title).isVisible().catch(() => false)) shown.push(name);
  }
  return { controls: shown.join(" "), phase: (await page.getByTestId("header-phase").textContent()) ?? "(none)" };
}
// The same once `control` ("Stop" or "Resume") shows, or after the wait.
async function agentShown(page, control) {
  await page.getByTitle(TITLES[control]).waitFor({ timeout: within(60000) }).catch(() => {});
  return agentNow(page);
}
const trading = (shown) => shown.controls === "Stop" && shown.phase === "Trading actively";

// The bot commands a page sends besides asking their status.
function botCommands(page) {
  const sent = [];
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith("/ipc/bot_") && path !== "/ipc/bot_get_status") sent.push(path.slice(5));
  });
  return sent;
}

const feedLine = (page, text) => page.locator('[data-testid="feed-row"]').filter({ hasText: text }).first();
const runningBots = async (host, key) =>
  ((await invoke(host.origin, key, "bot_get_status")).value?.bots ?? []).filter((b) => b.running === true).length;

await run("page_follow_bots_e2e", async () => {
  const desk = await startDesk(kavrix, simEaScript, simBackendScript);
  const { host } = desk;

  // No bot yet: the page rests.
  const { page: resting, key } = await openDesk(host, "conservative");
  const version = await bundleVersion(host, key);
  check("the desk holds a verified bundle", version?.bundle_version === 1, JSON.stringify(version));
  await feedLine(resting, CONNECTED).waitFor({ timeout: within(60000) }).catch(() => {});
  const rest = await agentShown(resting, "Resume");
  check("with no bot running: Resume and Idle", rest.controls === "Resume" && rest.phase === "Idle", JSON.stringify(rest));
  resting.verdict("the resting page");
  await resting.close();

  // The Conservative bots, started through the commands.
  const starts = [];
  for (const config of CONSERVATIVE) starts.push(await invoke(host.origin, key, "bot_start", { config }));
  check("the four bots start", starts.every((a) => a.ok) && (await runningBots(host, key)) === 4,
    JSON.stringify(starts.filter((a) => !a.ok)));

  // A fresh load and a reload while they run; every bot command the page sends is recorded.
  const page = await watchedPage(resting.context());
  const sent = botCommands(page);
  await page.goto(host.url, { waitUntil: "load" });
  const loaded = await agentShown(page, "Stop");
  check("a fresh load with the bots running: Stop and Trading, not Idle", trading(loaded), JSON.stringify(loaded));
  await page.screenshot({ path: join(shots, "follow_bots_load.png") });
  await page.reload({ waitUntil: "load" });
  const reloaded = await agentShown(page, "Stop");
  check("after a reload: Stop and Trading", trading(reloaded), JSON.stringify(reloaded));
  check("the page started, stopped or restarted no bot", sent.length === 0 && (await runningBots(host, key)) === 4,
    JSON.stringify(sent));

  // Stop works: Pause leaves the agent resting with no bot running.
  await page.getByTitle("Stop agent").click();
  await page.getByText("Pause Agent", { exact: true }).click();
  await feedLine(page, "Agent paused — open trades are still running in MT5.").waitFor({ timeout: within(60000) }).catch(() => {});
  const paused = await agentShown(page, "Resume");
  check("Stop's Pause: the bots stop and the agent rests",
    paused.controls === "Resume" && paused.phase === "Idle" && (await runningBots(host, key)) === 0, JSON.stringify(paused));

  // A trade-mode apply from the resting agent.
  await page.getByTestId("mode-card-conservative").click();
  await page.getByTestId("mode-card-conservative").getByText("4/4 started").waitFor({ timeout: within(120000) }).catch(() => {});
  const applied = await agentShown(page, "Stop");
  check("after a trade-mode apply: Stop and Trading", trading(applied) && (await runningBots(host, key)) === 4,
    JSON.stringify(applied));

  // Resume (the agent's own analysis then runs), then the terminal drops and returns.
  await page.getByTitle("Stop agent").click();
  await page.getByText("Pause Agent", { exact: true }).click();
  await page.getByTitle("Resume trading").click();
  await feedLine(page, "Resumed 4 bots in conservative mode.").waitFor({ timeout: within(120000) }).catch(() => {});
  const resumed = await agentShown(page, "Stop");
  check("Resume: Stop and Trading", trading(resumed), JSON.stringify(resumed));
  await desk.terminal.stop();
  await feedLine(page, "Trading paused due to connection loss. Will resume when reconnected.")
    .waitFor({ timeout: within(60000) }).catch(() => {});
  const dropped = await agentNow(page);
  check("the terminal drops: the agent pauses, no control while it is gone",
    dropped.controls === "" && dropped.phase === "Paused", JSON.stringify(dropped));
  await desk.restartTerminal();
  await feedLine(page, "Connection restored. Resuming market scanning...").waitFor({ timeout: within(60000) }).catch(() => {});
  check("the terminal returns: the agent scans", (await page.getByTestId("header-phase").textContent()) === "Scanning for opportunities...",
    await page.getByTestId("header-phase").textContent());
  // The minute to the re-scan, on the page's clock; its analysis finds no data and ends.
  await page.clock.runFor(61_000);
  await feedLine(page, "No prediction data found.").waitFor({ timeout: within(30000) }).catch(() => {});
  const rescanned = await agentShown(page, "Stop");
  check("after the re-scan with the bots still running: Stop and Trading, not Idle",
    (await feedLine(page, "No prediction data found.").count()) === 1 && trading(rescanned) &&
      (await runningBots(host, key)) === 4,
    JSON.stringify(rescanned));
  await page.screenshot({ path: join(shots, "follow_bots_rescan.png") });

  page.verdict("the page following running bots");
  // A bot stop before the host stops, so no cycle is cut in the middle of a request.
  await invoke(host.origin, key, "bot_stop_all");
});
