// Shared pieces of the browser tests: the host process, Chromium, the checks
// every page must pass (no console error but the access layer's own failure
// lines, no uncaught error, no content security policy violation), and the
// access layer built as a module the tests can import into the page.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const WEB = join(dirname(fileURLToPath(import.meta.url)), "..");

// Waits on the page or a host stretch with how busy the machine is when the
// suite starts (up to ten times on a machine at ten times its cores), so a
// loaded run is not failed for being slow. A passing wait ends at its event
// and never runs the time out.
const SLACK = Math.min(10, Math.max(1, loadavg()[0] / cpus().length));
export function within(ms) {
  return Math.round(ms * SLACK);
}
const CHROMIUM = process.env.KAVRIX_CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A weekday during the London session: Monday 14 December 2026, 10:00 UTC.
export const WEEKDAY = new Date("2026-12-14T10:00:00Z");

// Lines of the access layer that report a failed command.
const ACCESS_LAYER_LINE = /^\[kavrix\] /;

const failures = [];
let passed = 0;

export function check(name, ok, detail = "") {
  if (ok) {
    passed++;
    console.log(`ok   ${name}`);
  } else {
    failures.push(name);
    console.log(`FAIL ${name}${detail ? `: ${detail}` : ""}`);
  }
}

const cleanups = [];
export function onCleanup(fn) {
  cleanups.push(fn);
}

// Runs the test body, then everything it started; exits with the verdict.
export async function run(suite, body) {
  try {
    await body();
  } catch (err) {
    failures.push(String(err));
    console.log(`FAIL ${err?.stack ?? err}`);
  } finally {
    for (const fn of cleanups.reverse()) await Promise.resolve().then(fn).catch(() => {});
  }
  console.log(`${suite}: ${passed} passed, ${failures.length} failed`);
  process.exit(failures.length === 0 ? 0 : 1);
}

export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), "kavrix-e2e-"));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Starts a host command; resolves once it has printed its page address.
// `env` replaces variables of this process's environment for the host.
export async function startHost(command, { env } = {}) {
  const child = spawn(command[0], command.slice(1), {
    stdio: ["ignore", "pipe", "inherit"],
    env: env ? { ...process.env, ...env } : process.env,
  });
  let bridgePort;
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the host printed no page address within ${within(30)} s`)),
      within(30000));
    child.on("exit", (code) => reject(new Error(`the host exited early (${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const bridge = /MT5 bridge auto-started on port (\d+)/.exec(line);
      if (bridge) bridgePort = bridge[1];
      const m = /^kavrix: page at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
  };
  onCleanup(stop);
  const origin = new URL(url).origin;
  const tray = async (item, key) => {
    const res = await fetch(`${origin}/tray/${item}`, {
      method: "POST",
      headers: { "X-Kavrix-Key": key, Origin: origin, "Content-Type": "application/json" },
      body: "{}",
    });
    if (res.status !== 200) throw new Error(`tray call ${item} answered ${res.status}`);
  };
  return { url, origin, port: new URL(url).port, bridgePort: () => bridgePort, stop, tray };
}

// Starts the simulated expert advisor against a bridge port.
export function startSimEa(script, port) {
  const sim = spawn("python3", [script, "--port", port, "--login", "51234567", "--server", "SimBroker-Demo"], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  onCleanup(() => sim.kill("SIGTERM"));
  return sim;
}

// The stand-in backend as scripts/run starts it (a state directory of the
// test's own, so the key is made fresh and nothing is left in the tree).
export async function startSimBackend(script, stateDir, requestLog) {
  const child = spawn("python3", [script, "--port", "0", "--state-dir", stateDir, "--log-requests", requestLog], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  onCleanup(() => child.kill("SIGTERM"));
  const seen = {};
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("sim-backend printed no key and port within 60 s")), 60000);
    child.on("exit", (code) => reject(new Error(`sim-backend exited early (${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = /^sim-backend: (key|port) (\S+)$/.exec(line);
      if (m) seen[m[1]] = m[2];
      if (seen.key && seen.port) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  return { key: seen.key, url: `http://127.0.0.1:${seen.port}` };
}

// One command through the page server, as the page sends it.
export async function invoke(origin, key, command, body = {}) {
  const res = await fetch(`${origin}/ipc/${command}`, {
    method: "POST",
    headers: { "X-Kavrix-Key": key, Origin: origin, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return res.json();
}

// Asks `probe` every 250 ms until it gives something; null after `limitMs`.
export async function until(limitMs, probe) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) return null;
    await new Promise((r) => setTimeout(r, 250));
  }
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_FLAGS,
  });
  onCleanup(() => browser.close());
  return browser;
}

// The desk in a fresh browser as a trader opens it, the page's clock on a
// weekday's market hours (kavrix and the terminal keep real time) and
// `profile` the trade mode applied last; resolves to the page and its key.
export async function openDesk(host, profile) {
  const browser = await launchBrowser();
  const context = await browser.newContext({ serviceWorkers: "block", locale: "en-US", viewport: { width: 1400, height: 900 } });
  await context.clock.install({ time: WEEKDAY });
  await context.addInitScript((applied) => {
    if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("tradeMode.lastApplied", applied);
    }
  }, profile);
  const page = await watchedPage(context);
  await page.goto(host.url, { waitUntil: "load" });
  return { page, key: await pageKey(page) };
}

// A page whose console errors, uncaught errors and policy violations are
// collected for verdict(); `allow` lists further console errors a test causes
// on purpose.
export async function watchedPage(context, { allow = [] } = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(within(30000));
  const problems = [];
  page.on("console", (msg) => {
    if (msg.type() !== "error") return;
    const text = msg.text();
    if (ACCESS_LAYER_LINE.test(text) || allow.some((re) => re.test(text))) return;
    problems.push(`console error: ${text}`);
  });
  page.on("pageerror", (err) => problems.push(`uncaught: ${err}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`csp violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  page.verdict = (name) => check(`${name}: no console error, uncaught error or policy violation`,
    problems.length === 0, problems.join(" | "));
  return page;
}

// The page's invocation key, for calls made from outside it.
export function pageKey(page) {
  return page.locator('meta[name="kavrix-invoke-key"]').getAttribute("content");
}

let probeCode;

// The access layer as one module, served under the page's own origin so the
// page's policy lets it load; resolves to nothing, the page imports it.
export async function serveProbe(page, origin) {
  if (!probeCode) {
    const { build } = await import("vite");
    const out = scratchDir();
    await build({
      configFile: false,
      logLevel: "warn",
      root: WEB,
      resolve: { alias: { "@": join(WEB, "src") } },
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: false,
        codeSplitting: false,
        lib: { entry: join(WEB, "e2e/probe.ts"), formats: ["es"], fileName: () => "probe.js" },
      },
    });
    const { readFileSync } = await import("node:fs");
    probeCode = readFileSync(join(out, "probe.js"), "utf8");
  }
  await page.route(`${origin}/__probe.js`, (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript", body: probeCode }),
  );
}

// Waits until the locator shows the text; resolves to what it shows.
export async function textBecomes(locator, expected, timeout = within(15000)) {
  try {
    await locator.filter({ hasText: expected }).waitFor({ timeout });
  } catch {
    // reported by the caller with what is shown
  }
  return (await locator.textContent({ timeout: 1000 }).catch(() => "(none)")) ?? "(none)";
}
