// The built page is complete: dist holds the files the application packs, the
// five bundles by role (the chart's library and its drawing load when a chart
// is shown), and the service worker precaches each of them once.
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

const roleOf = (file) => /^assets\/(index|vendor|query|charts|WaveChart)-[\w-]+\.js$/.exec(file)?.[1];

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
    ["index", "vendor", "query", "charts", "WaveChart"].every((r) => bundles[r]) &&
      packed.filter(roleOf).length === 5,
    JSON.stringify(bundles),
  );
  check("one style sheet, one service-worker runtime", styles.length === 1 && workboxRuntime.length === 1);

  // The first screen: the frame is in the HTML itself, the head loads the
  // entry's whole graph at once, and the chart waits until one is shown.
  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const root = html.slice(html.indexOf('<div id="root">'));
  check(
    "index.html paints the desk's frame",
    ["<header", "kavrix", "Live Trading", "<main"].every((t) => root.includes(t)),
    root.slice(0, 200),
  );
  const loaded = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]).sort();
  const runtime = all.find((f) => BUNDLER_RUNTIME.test(f));
  check(
    "the head loads the entry with its graph, not the chart",
    JSON.stringify(loaded) === JSON.stringify([bundles.index, bundles.query, bundles.vendor, runtime].sort()),
    JSON.stringify(loaded),
  );

  const sw = readFileSync(join(DIST, "sw.js"), "utf8");
  const precache = [...sw.matchAll(/url:"([^"]+)"/g)].map((m) => m[1]).filter((u) => !BUNDLER_RUNTIME.test(u));
  const expected = [
    "registerSW.js", "pwa-512.png", "pwa-192.png", "og.svg", "logo-wordmark-light.svg", "logo-wordmark-dark.svg",
    "logo-mark.svg", "index.html", "favicon.svg", "apple-touch-icon.png", "app-icon.svg",
    "assets", "assets", "assets", "assets", "assets", "assets",
    "apple-touch-icon.png", "favicon.svg", "logo-mark.svg", "pwa-192.png", "pwa-512.png", "manifest.webmanifest",
  ];
  // The generator orders the bundles by their hashed names, so they are
  // compared as a set, in their place in the list.
  const assets = precache.filter((u) => u.startsWith("assets/"));
  check(
    "the precache list in order",
    JSON.stringify(precache.map((u) => (u.startsWith("assets/") ? "assets" : u))) === JSON.stringify(expected) &&
      JSON.stringify([...assets].sort()) ===
        JSON.stringify([bundles.vendor, bundles.query, styles[0], bundles.index, bundles.charts, bundles.WaveChart].sort()),
    JSON.stringify(precache),
  );
  check("18 distinct files precached", new Set(precache).size === 18, String(new Set(precache).size));
});
