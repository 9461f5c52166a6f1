// The page's budget: the gzipped size of every script in dist, and the first
// contentful paint of the page from the real kavrix (median of 5 cold loads).
//
//   node e2e/budget.mjs KAVRIX
//
// Prints "page_budget js_gzip_bytes N", "page_budget fcp_ms M" and
// "page_budget ratio R" with R = min(307200 / N, 1000 / M); fails when the
// scripts weigh more than 300 KB gzipped.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { WEB, launchBrowser, run, scratchDir, startHost, check } from "./harness.mjs";

const JS_BUDGET_BYTES = 307200;
const FCP_REFERENCE_MS = 1000;
const LOADS = 5;

const [kavrix] = process.argv.slice(2);
if (!kavrix) throw new Error("usage: budget.mjs KAVRIX");

function scripts(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? scripts(join(dir, e.name)) : e.name.endsWith(".js") ? [join(dir, e.name)] : [],
  );
}

await run("page_budget", async () => {
  const bytes = scripts(join(WEB, "dist")).reduce((sum, file) => sum + gzipSync(readFileSync(file)).length, 0);

  const host = await startHost([kavrix, "--headless", "--port", "0", "--bridge-port", "0", "--data-dir", scratchDir()]);
  const browser = await launchBrowser();
  const paints = [];
  for (let i = 0; i < LOADS; i++) {
    const context = await browser.newContext({ serviceWorkers: "block" });
    const page = await context.newPage();
    await page.goto(host.url, { waitUntil: "load" });
    paints.push(
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            new PerformanceObserver((list, observer) => {
              const fcp = list.getEntriesByName("first-contentful-paint")[0];
              if (fcp) {
                observer.disconnect();
                resolve(fcp.startTime);
              }
            }).observe({ type: "paint", buffered: true });
          }),
      ),
    );
    await context.close();
  }
  paints.sort((a, b) => a - b);
  const fcp = paints[Math.floor(LOADS / 2)];
  const ratio = Math.min(JS_BUDGET_BYTES / bytes, FCP_REFERENCE_MS / fcp);
  console.log(`page_budget js_gzip_bytes ${bytes}`);
  console.log(`page_budget fcp_ms ${Math.round(fcp)}`);
  console.log(`page_budget ratio ${ratio.toFixed(3)}`);
  check(`scripts within ${JS_BUDGET_BYTES} bytes gzipped`, bytes <= JS_BUDGET_BYTES, `${bytes} bytes`);
});
