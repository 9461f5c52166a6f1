/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { VitePWA } from "vite-plugin-pwa";
import { stretched } from "./src/testing/load";

const DESCRIPTION = "kavrix — autonomous AI trading desk with MT5 integration";

export default defineConfig({
  base: "/",
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { host: "127.0.0.1", port: 3089, strictPort: true },
  plugins: [
    react(),
    tailwindcss(),
    VitePWA({
      injectRegister: "script",
      registerType: "autoUpdate",
      includeAssets: ["apple-touch-icon.png", "favicon.svg", "logo-mark.svg"],
      manifest: {
        name: "kavrix — Autonomous AI Trading Desk",
        short_name: "kavrix",
        description: DESCRIPTION,
        start_url: "/",
        scope: "/",
        display: "standalone",
        orientation: "any",
        lang: "en",
        background_color: "#0d0d0f",
        theme_color: "#0d0d0f",
        icons: [
          { src: "/favicon.svg", sizes: "any", type: "image/svg+xml", purpose: "any" },
          { src: "/pwa-192.png", sizes: "192x192", type: "image/png", purpose: "any maskable" },
          { src: "/pwa-512.png", sizes: "512x512", type: "image/png", purpose: "any maskable" },
        ],
      },
      workbox: {
        globPatterns: ["**/*.{js,css,html,svg,png}"],
        inlineWorkboxRuntime: false,
        clientsClaim: true,
        skipWaiting: true,
        cleanupOutdatedCaches: true,
        // The host writes a fresh invocation key into every index.html, so a
        // navigation goes to the network; the cached copy stands in only when
        // the host does not answer.
        navigateFallback: null,
        runtimeCaching: [
          {
            urlPattern: ({ request }) => request.mode === "navigate",
            handler: "NetworkOnly",
            options: {
              plugins: [
                {
                  handlerDidError: async () =>
                    (await caches.match("/index.html", { ignoreSearch: true })) ?? Response.error(),
                },
              ],
            },
          },
        ],
      },
    }),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        // Bundles by role, so the head preloads them and the service worker
        // precaches them by name. The chart's library and our drawing of it
        // load when a chart is shown.
        codeSplitting: {
          groups: [
            { name: "query", test: /node_modules[\\/]@tanstack/, priority: 3 },
            { name: "charts", test: /node_modules[\\/](lightweight-charts|fancy-canvas)/, priority: 2 },
            { name: "vendor", test: /node_modules/, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
    // A worker must answer within vitest's fixed minute of its start; on a
    // loaded machine a fresh one per test file often did not. Four workers,
    // each kept for its files, which run isolated in contexts of their own:
    // the jsdom and module loading that a fresh worker repeats for every file
    // is most of the suite's work. page_unit's PROCESSORS in CTest is this count.
    pool: "vmForks",
    maxWorkers: 4,
    // The timeouts follow the machine's load (see src/testing/setup.ts for
    // each file's own); these hold for the whole run.
    testTimeout: stretched(30_000),
    hookTimeout: stretched(30_000),
    teardownTimeout: stretched(20_000),
  },
});
