import { invoke } from "./ipc";
import "./style.css";

// The connection status as mt5_get_status answers it.
type Mt5Status = {
  connected: boolean;
  message?: string;
  account?: number | null;
  server?: string | null;
  balance?: number | null;
};

const FALLBACK: Mt5Status = { connected: false, message: "Waiting for EA..." };
const POLL_MS = 3000;

const root = document.getElementById("root")!;

function row(label: string, testId: string): HTMLElement {
  const line = document.createElement("div");
  line.className = "row";
  const name = document.createElement("span");
  name.textContent = label;
  const value = document.createElement("span");
  value.dataset.testid = testId;
  line.append(name, value);
  root.querySelector("section")!.append(line);
  return value;
}

root.innerHTML = "<h1>kavrix</h1><section></section>";
const state = row("MT5", "mt5-state");
const message = row("Status", "mt5-message");
const account = row("Account", "mt5-account");
const error = document.createElement("p");
error.className = "error";
root.append(error);

function show(status: Mt5Status, failure?: string) {
  state.textContent = status.connected ? "connected" : "disconnected";
  state.className = status.connected ? "up" : "down";
  message.textContent = status.message ?? "";
  account.textContent = status.account == null ? "-" : `${status.account} ${status.server ?? ""}`.trim();
  error.textContent = failure ?? "";
}

async function refresh() {
  try {
    show(await invoke<Mt5Status>("mt5_get_status"));
  } catch (err) {
    show(FALLBACK, String(err));
  }
}

void refresh();
setInterval(refresh, POLL_MS);
