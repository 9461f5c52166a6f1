// End-to-end check of the page in headless Chromium against a headless host.
//
//   node e2e/page.e2e.mjs [--expect-message TEXT] [--tray ITEM:EVENT] [--sim-ea SIM_EA_PY]
//                         [--screenshot FILE] -- HOST COMMAND...
//
// "{tmpdir}" in the host command stands for a fresh directory, removed after.
// Starts the host command, reads its "kavrix: page at <url>" line, loads the
// page and checks: no content security policy violation and no console error,
// the MT5 status from the core is shown, the page is refused without the
// token, (with --tray) that a tray item's event reaches the page, and (with
// --sim-ea) that the status follows a simulated expert advisor connecting to
// the host's bridge.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.KAVRIX_CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function parseArgs(argv) {
  const opts = { expectMessage: "EA connected", tray: null, simEa: null, screenshot: null, command: [] };
  const sep = argv.indexOf("--");
  const own = sep < 0 ? argv : argv.slice(0, sep);
  opts.command = sep < 0 ? [] : argv.slice(sep + 1);
  for (let i = 0; i < own.length; i += 2) {
    const [flag, value] = [own[i], own[i + 1]];
    if (flag === "--expect-message") opts.expectMessage = value;
    else if (flag === "--tray") opts.tray = value.split(":");
    else if (flag === "--sim-ea") opts.simEa = value;
    else if (flag === "--screenshot") opts.screenshot = value;
    else throw new Error(`unknown option ${flag}`);
  }
  if (opts.command.length === 0) throw new Error("no host command given after --");
  return opts;
}

function startHost(command) {
  const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "pipe", "inherit"] });
  let bridgePort;
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the host printed no page address within 20 s")), 20000);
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
  return { child, url, bridgePort: () => bridgePort };
}

async function textBecomes(locator, expected, timeout = 15000) {
  try {
    await locator.filter({ hasText: expected }).waitFor({ timeout });
  } catch {
    // reported by the caller with what is shown
  }
  return (await locator.textContent().catch(() => "(none)")) ?? "(none)";
}

const failures = [];
let passed = 0;
function check(name, ok, detail = "") {
  if (ok) {
    passed++;
    console.log(`ok   ${name}`);
  } else {
    failures.push(name);
    console.log(`FAIL ${name}${detail ? `: ${detail}` : ""}`);
  }
}

const opts = parseArgs(process.argv.slice(2));
const scratch = mkdtempSync(join(tmpdir(), "kavrix-e2e-"));
const host = startHost(opts.command.map((arg) => arg.replaceAll("{tmpdir}", scratch)));
let browser;
let simEa;
try {
  const pageUrl = await host.url;
  const origin = new URL(pageUrl).origin;
  const port = new URL(pageUrl).port;

  const bare = await fetch(`${origin}/`);
  check("page without the token is refused", bare.status === 403, `status ${bare.status}`);

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_FLAGS,
  });
  const context = await browser.newContext();
  const page = await context.newPage();
  const consoleErrors = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") consoleErrors.push(msg.text());
  });
  page.on("pageerror", (err) => consoleErrors.push(String(err)));
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });

  const response = await page.goto(pageUrl, { waitUntil: "load" });
  check("page loads", response?.status() === 200, `status ${response?.status()}`);
  const csp = response?.headers()["content-security-policy"] ?? "";
  check("policy sent with the page", csp.includes("connect-src") && csp.includes("'self'"), csp);

  const message = page.locator('[data-testid="mt5-message"]');
  const shown = await textBecomes(message, opts.expectMessage);
  check("MT5 status from the core is shown", shown === opts.expectMessage, `shown "${shown}"`);
  const error = await page.locator(".error").textContent();
  check("no command failure shown", error === "", error);

  const cookies = await context.cookies();
  const token = cookies.find((c) => c.name === `kavrix_token_${port}`);
  check("token cookie is HttpOnly and SameSite=Strict", token?.httpOnly === true && token?.sameSite === "Strict");

  if (opts.tray) {
    const [item, event] = opts.tray;
    const received = page.evaluate(
      (name) =>
        new Promise((resolve, reject) => {
          const key = document.querySelector('meta[name="kavrix-invoke-key"]').content;
          const source = new EventSource(`/events?key=${key}`);
          source.addEventListener(name, (e) => {
            source.close();
            resolve(e.data);
          });
          setTimeout(() => reject(new Error("no event within 10 s")), 10000);
        }),
      event,
    );
    // Events before the stream is open are not kept: repeat the tray call
    // until one arrives.
    const key = await page.locator('meta[name="kavrix-invoke-key"]').getAttribute("content");
    let data;
    for (let i = 0; i < 50 && data === undefined; i++) {
      const res = await fetch(`${origin}/tray/${item}`, {
        method: "POST",
        headers: { "X-Kavrix-Key": key, Origin: origin, "Content-Type": "application/json" },
        body: "{}",
      });
      if (res.status !== 200) throw new Error(`tray call answered ${res.status}`);
      data = await Promise.race([received, new Promise((r) => setTimeout(r, 100))]);
    }
    check(`tray item ${item} delivers ${event} to the page`, data === "null", `data ${data}`);
  }

  if (opts.simEa) {
    const port = host.bridgePort();
    if (!port) throw new Error("the host logged no bridge port");
    simEa = spawn("python3", [opts.simEa, "--port", port, "--login", "51234567", "--server", "SimBroker-Demo"], {
      stdio: ["ignore", "ignore", "inherit"],
    });
    const connected = await textBecomes(message, "EA connected");
    check("status follows the expert advisor connecting", connected === "EA connected", `shown "${connected}"`);
    const account = await textBecomes(page.locator('[data-testid="mt5-account"]'), "51234567 SimBroker-Demo");
    check("account of the expert advisor is shown", account === "51234567 SimBroker-Demo", `shown "${account}"`);
  }

  if (opts.screenshot) await page.screenshot({ path: opts.screenshot });

  const violations = await page.evaluate(() => window.__cspViolations);
  check("no content security policy violation", violations.length === 0, violations.join(", "));
  check("no console error", consoleErrors.length === 0, consoleErrors.join(" | "));
} catch (err) {
  failures.push(String(err));
  console.log(`FAIL ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  simEa?.kill("SIGTERM");
  host.child.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
}

console.log(`page_e2e: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
