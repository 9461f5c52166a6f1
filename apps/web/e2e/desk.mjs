// The real desk for browser tests: kavrix with the simulated backend's bundle
// and the simulated expert advisor (with its control port) as its terminal,
// the rows a bot would have written into kavrix's database, and the
// configurations the page sends for the Conservative profile.

import { spawn, spawnSync } from "node:child_process";
import { connect } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { invoke, onCleanup, scratchDir, startHost, startSimBackend, until, within } from "./harness.mjs";

const rsiWaveConfig = (symbol, tf, [rsi_threshold, rr, min_confidence, setup_filter, setup_kind, sl_atr_k, fixed_sl_pips]) => ({
  symbol, tag: tf, lot_size: 0.05, time_interval: 15, timeframe: tf, strategy: "canonical_rsi_wave", strategy_window: 1500,
  trading_mode: "sequential", max_open_positions: 1, max_loss_limit: 1000, stop_loss: 10, stop_loss_type: "percentage",
  take_profit: 10, take_profit_type: "percentage",
  strategy_indicator_params: { canonical_rsi_wave: { rsi_threshold, rr, min_confidence, setup_filter, setup_kind, sl_atr_k, fixed_sl_pips } },
});

// The bot_start configurations of the Conservative profile, in the page's order.
export const CONSERVATIVE = [
  rsiWaveConfig("XAUUSD", "5m", [7, 3, 0.5, 0, 0, 0, 80]),
  rsiWaveConfig("XAUUSD", "15m", [7, 1.5, 0.5, 0, 0, 0, 50]),
  rsiWaveConfig("XAUUSD", "30m", [5, 1.5, 0.5, 0, 0, 0, 50]),
  rsiWaveConfig("GBPUSD", "5m", [7, 1.5, 0.5, 1, 1, 1, 0]),
];

// The simulated expert advisor with a control port; resolves once it has
// registered with the bridge, to its control port and its stop.
export async function startControlledSimEa(script, bridgePort) {
  const sim = spawn("python3", [script, "--host", "127.0.0.1", "--port", bridgePort, "--control-port", "0",
    "--login", "51234567", "--server", "SimBroker-Demo"], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => sim.on("exit", resolve));
  const stop = async () => {
    if (sim.exitCode === null && sim.signalCode === null) sim.kill("SIGTERM");
    await exited;
  };
  onCleanup(stop);
  let controlPort;
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("sim-ea did not register within 60 s")), within(60000));
    sim.on("exit", (code) => reject(new Error(`sim-ea exited early (${code})`)));
    createInterface({ input: sim.stdout }).on("line", (line) => {
      const m = /^sim-ea: control port (\d+)$/.exec(line);
      if (m) controlPort = Number(m[1]);
      if (line === "sim-ea: registered") {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  return { controlPort, stop };
}

// One control on sim-ea's control port; resolves to its answer once it took effect.
export function control(port, command) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    socket.on("error", reject);
    createInterface({ input: socket }).once("line", (line) => {
      socket.end();
      const answer = JSON.parse(line);
      if (answer.ok) resolve(answer);
      else reject(new Error(`sim-ea control ${command.command}: ${answer.error}`));
    });
    socket.write(`${JSON.stringify(command)}\n`);
  });
}

// The server clock's text of a time (sim-ea's default offset, two hours ahead
// of UTC), as a bar for append_bar gives it.
export function serverTime(ms) {
  const d = new Date(ms + 2 * 3600 * 1000);
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}.${p(d.getUTCMonth() + 1)}.${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:00`;
}

// A trade row as the engine writes it: `row` maps columns of the trades table
// to values; an object or list is stored as its JSON text.
export function insertTrade(dbPath, row) {
  const script = [
    "import json, sqlite3, sys",
    "row = json.loads(sys.argv[2])",
    "cols = list(row)",
    "vals = [json.dumps(v, sort_keys=True) if isinstance(v, (dict, list)) else v for v in row.values()]",
    "db = sqlite3.connect(sys.argv[1], timeout=30)",
    "db.execute('INSERT INTO trades (%s) VALUES (%s)' % (', '.join(cols), ', '.join('?' * len(cols))), vals)",
    "db.commit()",
  ].join("\n");
  const r = spawnSync("python3", ["-c", script, dbPath, JSON.stringify(row)], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`writing trade ${row.trade_id}: ${r.stderr}`);
}

// kavrix with a data directory of its own and the simulated backend, its
// terminal the simulated expert advisor; resolves once kavrix holds a verified
// bundle (bots start only then). `restartTerminal` starts a new terminal.
export async function startDesk(kavrix, simEaScript, simBackendScript) {
  const dataDir = scratchDir();
  const backend = await startSimBackend(simBackendScript, join(scratchDir(), "state"), join(scratchDir(), "requests.jsonl"));
  const host = await startHost(
    [kavrix, "--headless", "--port", "0", "--bridge-port", "0", "--data-dir", dataDir,
      "--backend-url", backend.url, "--bundle-key", backend.key],
    { env: { HOME: scratchDir(), WINEPREFIX: "" } },
  );
  const bridgePort = await until(within(30000), async () => host.bridgePort());
  if (!bridgePort) throw new Error("kavrix logged no bridge port within 30 s");
  const desk = { host, dataDir, db: join(dataDir, "kavrix.db"), terminal: await startControlledSimEa(simEaScript, bridgePort) };
  desk.restartTerminal = async () => {
    desk.terminal = await startControlledSimEa(simEaScript, bridgePort);
  };
  return desk;
}

// Waits until kavrix holds a verified bundle; resolves to its version, or null.
export function bundleVersion(host, key) {
  return until(within(60000), async () => {
    const answer = await invoke(host.origin, key, "bundle_get_version");
    return answer.ok ? answer.value : null;
  });
}
