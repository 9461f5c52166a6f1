// The desk as `./scripts/run --sim` starts it, in headless Chromium: kavrix with
// the simulated backend's URL and key, the simulated expert advisor against its
// bridge. The desk holds a verified bundle at once, and Resume with the
// Standard profile starts every bot.
//
//   node e2e/sim-desk.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { check, invoke, onCleanup, openDesk, run, scratchDir, startHost, startSimBackend, until } from "./harness.mjs";

const [kavrix, simEaScript, simBackendScript, shots] = process.argv.slice(2);
if (!shots) throw new Error("usage: sim-desk.e2e.mjs KAVRIX SIM_EA_PY SIM_BACKEND_PY SCREENSHOT_DIR");

// Bounds, not waits: each ends as soon as what it waits for shows. Generous
// for a sanitizer build on a loaded machine.
const BUNDLE_WITHIN_MS = 60_000;
const RESUME_WITHIN_MS = 300_000; // 38 starts, each asking the terminal for symbol data and candles

const STANDARD_BOTS = 38;

// The simulated expert advisor with the arguments scripts/run gives it.
function startSimEa(bridgePort) {
  const sim = spawn("python3", [simEaScript, "--host", "127.0.0.1", "--port", bridgePort, "--reconnect-interval", "1"], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  onCleanup(() => sim.kill("SIGTERM"));
}

await run("page_sim_desk_e2e", async () => {
  const dataDir = scratchDir();
  const home = scratchDir();
  const requestLog = join(scratchDir(), "requests.jsonl");
  const backend = await startSimBackend(simBackendScript, join(scratchDir(), "state"), requestLog);
  check("sim-backend prints a key of 64 hex digits", /^[0-9a-f]{64}$/.test(backend.key), backend.key);

  const started = Date.now();
  const host = await startHost(
    [kavrix, "--headless", "--port", "0", "--bridge-port", "0", "--data-dir", dataDir,
      "--backend-url", backend.url, "--bundle-key", backend.key],
    { env: { HOME: home, WINEPREFIX: "" } },
  );
  // The bridge's port shows in the log line after the page address.
  const bridgePort = await until(30_000, async () => host.bridgePort());
  if (!bridgePort) throw new Error("kavrix logged no bridge port within 30 s");
  startSimEa(bridgePort);

  const { page, key } = await openDesk(host, "standard");

  const version = await until(BUNDLE_WITHIN_MS, async () => {
    const answer = await invoke(host.origin, key, "bundle_get_version");
    return answer.ok ? answer.value : null;
  });
  check("the desk holds a verified bundle from sim-backend", version?.schema_version === 1 && version?.bundle_version === 1,
    JSON.stringify(version));
  console.log(`     bundle verified ${Date.now() - started} ms after kavrix was started`);
  const asked = readFileSync(requestLog, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  check("kavrix asked the version, then the bundle",
    asked.slice(0, 2).map((r) => `${r.method} ${r.path}`).join(", ") ===
      "GET /api/v1/strategy-bundle/version, GET /api/v1/strategy-bundle",
    asked.map((r) => `${r.method} ${r.path}`).join(", "));

  const feed = page.locator('[data-testid="feed-row"]');
  await feed.filter({ hasText: "Connected to MT5 broker" }).waitFor({ timeout: 60000 }).catch(() => {});
  check("sim-ea is connected", (await feed.filter({ hasText: "Connected to MT5 broker" }).count()) >= 1);

  await page.getByRole("button", { name: "Resume Trading" }).click();
  const resumed = feed.filter({ hasText: "Resumed " });
  await resumed.first().waitFor({ timeout: RESUME_WITHIN_MS }).catch(() => {});
  const line = (await resumed.first().textContent().catch(() => null)) ?? "(none)";
  check(`Resume with the Standard profile starts ${STANDARD_BOTS}/${STANDARD_BOTS} bots`,
    line.includes(`Resumed ${STANDARD_BOTS} bots in standard mode.`), line);
  const status = await invoke(host.origin, key, "bot_get_status");
  const running = (status.value?.bots ?? []).filter((b) => b.running === true).length;
  check(`bot_get_status lists ${STANDARD_BOTS} running bots`, running === STANDARD_BOTS, `${running} running`);
  await page.screenshot({ path: join(shots, "sim_desk_resumed.png") });

  page.verdict("desk with the stand-ins");

  // A bot stop before the host stops, so no cycle is cut in the middle of a request.
  await invoke(host.origin, key, "bot_stop_all");
});
