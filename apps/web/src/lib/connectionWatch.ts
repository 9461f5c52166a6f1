// The page's watch over the link between the core and MetaTrader 5: it turns
// each MT5 status answer into the connection store's state and the feed's
// story, watches a lost link until it returns, and runs the reconnect.

import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";

export type Mt5Status = {
  connected?: boolean;
  account?: number | string | null;
  server?: string | null;
  balance?: number | null;
  message?: string;
};

export const WIZARD_AFTER_MS = 15000;
const LOSS_FIRST_LOOK_MS = 5000;
const LOSS_LOOK_MS = 3000;
const LOSS_GIVE_UP_MS = 30000;
const RECONNECT_LOOK_MS = 2000;
const RECONNECT_SETTLE_MS = 500;
const RECONNECT_GIVE_UP_MS = 30000;

export const TEXT = {
  notConnectedError: 'MT5 is not connected. Click "Reconnect" or "Setup Connection".',
  notConnectedLine: "MT5 broker is not connected. The agent needs a live broker connection to trade.",
  notConnectedDetail: 'Make sure MetaTrader 5 is running with the KavrixEA attached, then click "Reconnect".',
  lostLine: "Lost connection to MT5 broker. Waiting for EA to reconnect...",
  lostError: "Connection lost. Waiting for EA to reconnect...",
  lostGaveUp: 'EA did not reconnect. Click "Reconnect" to retry.',
  paused: "Trading paused due to connection loss. Will resume when reconnected.",
  resumed: "Connection restored. Resuming market scanning...",
  restarting: "Restarting connection bridge... Waiting for MT5 EA to reconnect.",
  reconnectGaveUp:
    "EA did not reconnect within 30s. Make sure MT5 is running and the KavrixEA is attached to a chart.",
  reconnectGaveUpLine: "MT5 EA did not reconnect. Check that MetaTrader 5 is open with the EA running.",
  openingWizard: "[useConnection] EA never connected after 15s, opening wizard",
} as const;

function asStatus(value: unknown): Mt5Status {
  return typeof value === "object" && value !== null ? (value as Mt5Status) : {};
}

export function isConnected(status: unknown): boolean {
  return asStatus(status).connected === true;
}

// "Connected to MT5 broker (Account #51234567, Balance: $10,000)"
export function connectedLine(status: unknown): string {
  const { account, balance } = asStatus(status);
  const login = account === undefined || account === null || account === "" || account === 0 ? "N/A" : account;
  const money = typeof balance === "number" ? balance.toLocaleString() : "?";
  return `Connected to MT5 broker (Account #${login}, Balance: $${money})`;
}

export type WatchDeps = {
  // Asks the status query to answer again at once.
  refetch: () => void;
  // Restarts the core's bridge listener.
  retry: () => Promise<unknown>;
};

const agent = () => useAgentStore.getState();
const connection = () => useConnectionStore.getState();
const storedConnected = () => isConnected(connection().mt5Status);

export class ConnectionWatch {
  private previous: boolean | undefined;
  private firstHandled = false;
  private everConnected = false;
  private openedWizard = false;
  // The loss watch and the reconnect watch share one timer slot; a new
  // generation makes every look of the one before it stale.
  private watching = false;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private wizardTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: WatchDeps) {}

  start(): void {
    clearTimeout(this.wizardTimer);
    this.wizardTimer = setTimeout(() => this.openWizardIfNeverConnected(), WIZARD_AFTER_MS);
  }

  // Ends every timer; the page's memory of the link stays.
  stop(): void {
    clearTimeout(this.wizardTimer);
    this.wizardTimer = undefined;
    this.endWatch();
  }

  onStatus(answer: unknown): void {
    const connected = isConnected(answer);
    const previous = this.previous;
    connection().setMt5Status(answer ?? null);
    if (connected) this.noteConnected();

    if (!this.firstHandled) {
      this.firstHandled = true;
      if (connected) {
        agent().addMessage({ type: "system", message: connectedLine(answer), data: { balance: asStatus(answer).balance } });
        connection().setConnectionError(null);
      } else {
        connection().setConnectionError(TEXT.notConnectedError);
        agent().addMessage({ type: "warning", message: TEXT.notConnectedLine, detail: TEXT.notConnectedDetail });
      }
    } else if (previous === true && !connected) {
      this.onLost();
    } else if (previous === false && connected) {
      this.onRestored(answer);
    }
    this.previous = connected;
  }

  readonly triggerReconnect = (): void => {
    const generation = this.beginWatch();
    connection().setIsConnecting(true);
    connection().setConnectionError(null);
    agent().addMessage({ type: "system", message: TEXT.restarting });
    // Only the status decides; the restart's own answer is not looked at.
    this.deps.retry().catch(() => {});
    let waited = 0;
    const look = () => {
      waited += RECONNECT_LOOK_MS;
      this.deps.refetch();
      this.schedule(generation, RECONNECT_SETTLE_MS, () => {
        if (storedConnected()) {
          this.endWatch();
          connection().setIsConnecting(false);
          connection().setConnectionError(null);
        } else if (waited >= RECONNECT_GIVE_UP_MS) {
          this.endWatch();
          connection().setIsConnecting(false);
          connection().setConnectionError(TEXT.reconnectGaveUp);
          agent().addMessage({ type: "warning", message: TEXT.reconnectGaveUpLine });
        } else {
          this.schedule(generation, RECONNECT_LOOK_MS, look);
        }
      });
    };
    this.schedule(generation, RECONNECT_LOOK_MS, look);
  };

  private onLost(): void {
    const generation = this.beginWatch();
    agent().addMessage({ type: "error", message: TEXT.lostLine });
    connection().setConnectionError(TEXT.lostError);
    connection().setIsConnecting(true);
    let waited = 0;
    const look = () => {
      waited += LOSS_LOOK_MS;
      if (storedConnected()) {
        this.endWatch();
        connection().setIsConnecting(false);
      } else if (waited > LOSS_GIVE_UP_MS) {
        this.endWatch();
        connection().setIsConnecting(false);
        connection().setConnectionError(TEXT.lostGaveUp);
      } else {
        this.schedule(generation, LOSS_LOOK_MS, look);
      }
    };
    this.schedule(generation, LOSS_FIRST_LOOK_MS, look);
    if (agent().phase === "trading") {
      agent().setPhase("paused");
      agent().addMessage({ type: "warning", message: TEXT.paused });
    }
  }

  private onRestored(answer: unknown): void {
    this.endWatch();
    connection().setIsConnecting(false);
    connection().setConnectionError(null);
    agent().clearFeed();
    agent().addMessage({ type: "system", message: connectedLine(answer), data: { balance: asStatus(answer).balance } });
    if (agent().phase === "paused") {
      agent().setPhase("scanning");
      agent().addMessage({ type: "system", message: TEXT.resumed });
    }
  }

  private noteConnected(): void {
    this.everConnected = true;
    if (this.openedWizard) {
      this.openedWizard = false;
      connection().resetWizard();
    }
  }

  private openWizardIfNeverConnected(): void {
    this.wizardTimer = undefined;
    if (this.everConnected || storedConnected() || connection().wizardOpen) return;
    console.log(TEXT.openingWizard);
    this.openedWizard = true;
    connection().setWizardOpen(true);
  }

  private beginWatch(): number {
    this.endWatch();
    this.watching = true;
    return this.generation;
  }

  private endWatch(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.watching = false;
    this.generation++;
  }

  private schedule(generation: number, ms: number, fn: () => void): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      if (this.watching && generation === this.generation) fn();
    }, ms);
  }
}
