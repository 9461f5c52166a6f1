// The built page is complete: dist holds the files the application packs, the
// five bundles by role, and the service worker precaches each of them once.
//
//   node e2e/dist.check.mjs
//
// The bundler writes its module-interop helpers into a chunk of their own
// ("rolldown-runtime-<hash>.js") that no bundle group can capture; it is
// named here so that any other stray or missing file still fails.

import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { WEB, check, run } from "./harness.mjs";

const DIST = join(WEB, "dist");
const BUNDLER_RUNTIME = /^assets\/rolldown-runtime-[\w-]+\.js$/;

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [relative(DIST, join(dir, e.name))],
  );
}

const roleOf = (file) => /^assets\/(index|vendor|query|charts|event)-[\w-]+\.js$/.exec(file)?.[1];

await run("page_dist", async () => {
  const all = files(DIST).sort();
  const packed = all.filter((f) => !BUNDLER_RUNTIME.test(f));
  const fixed = [
    "index.html", "registerSW.js", "sw.js", "manifest.webmanifest",
    "favicon.svg", "app-icon.svg", "logo-mark.svg", "logo-wordmark-dark.svg", "logo-wordmark-light.svg", "og.svg",
    "apple-touch-icon.png", "pwa-192.png", "pwa-512.png",
  ];
  const bundles = Object.fromEntries(packed.filter(roleOf).map((f) => [roleOf(f), f]));
  const styles = packed.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f));
  const workboxRuntime = packed.filter((f) => /^workbox-[\w-]+\.js$/.test(f));

  check("20 page files", packed.length === 20, JSON.stringify(all));
  check("the fixed files", fixed.every((f) => packed.includes(f)), JSON.stringify(fixed.filter((f) => !packed.includes(f))));
  check(
    "one bundle per role",
    ["index", "vendor", "query", "charts", "event"].every((r) => bundles[r]) &&
      packed.filter(roleOf).length === 5,
    JSON.stringify(bundles),
  );
  check("one style sheet, one service-worker runtime", styles.length === 1 && workboxRuntime.length === 1);

  const sw = readFileSync(join(DIST, "sw.js"), "utf8");
  const precache = [...sw.matchAll(/url:"([^"]+)"/g)].map((m) => m[1]).filter((u) => !BUNDLER_RUNTIME.test(u));
  const expected = [
    "registerSW.js", "pwa-512.png", "pwa-192.png", "og.svg", "logo-wordmark-light.svg", "logo-wordmark-dark.svg",
    "logo-mark.svg", "index.html", "favicon.svg", "apple-touch-icon.png", "app-icon.svg",
    bundles.vendor, bundles.query, styles[0], bundles.index, bundles.event, bundles.charts,
    "apple-touch-icon.png", "favicon.svg", "logo-mark.svg", "pwa-192.png", "pwa-512.png", "manifest.webmanifest",
  ];
  // The generator orders files by their hashed names, so the index script and
  // style sheet may come either way round.
  const swapped = expected.map((u) => (u === styles[0] ? bundles.index : u === bundles.index ? styles[0] : u));
  check(
    "the precache list in order",
    [expected, swapped].some((e) => JSON.stringify(precache) === JSON.stringify(e)),
    JSON.stringify(precache),
  );
  check("18 distinct files precached", new Set(precache).size === 18, String(new Set(precache).size));
});
