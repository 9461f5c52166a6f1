import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { ConnectionWatch, TEXT, connectedLine } from "./connectionWatch";

const agent = useAgentStore;
const conn = useConnectionStore;
const lines = () => agent.getState().feed.map((m) => `${m.type}: ${m.message}`);
const error = () => conn.getState().connectionError;
const connecting = () => conn.getState().isConnecting;

const UP = { connected: true, account: 12345678, balance: 10000, message: "EA connected" };
const DOWN = { connected: false, account: null, balance: null, message: "EA not connected" };

let watch: ConnectionWatch;
let retry: ReturnType<typeof vi.fn<() => Promise<unknown>>>;
let refetch: ReturnType<typeof vi.fn<() => void>>;
// What the status query answers when asked to refetch.
let answer: unknown;

beforeEach(() => {
  vi.useFakeTimers();
  agent.setState({ feed: [], phase: "idle", actions: null });
  conn.setState({ mt5Status: null, connectionError: null, isConnecting: false, wizardOpen: false, wizardStep: 0 });
  answer = DOWN;
  retry = vi.fn(async () => ({ data: DOWN }));
  refetch = vi.fn(() => watch.onStatus(answer));
  watch = new ConnectionWatch({ refetch, retry });
});

afterEach(() => {
  watch.stop();
  vi.useRealTimers();
});

describe("connected line", () => {
  it.each([
    [{ account: 12345678, balance: 10000 }, "Connected to MT5 broker (Account #12345678, Balance: $10,000)"],
    [{ account: 0, balance: 0 }, "Connected to MT5 broker (Account #N/A, Balance: $0)"],
    [{ account: "", balance: 1234.5 }, "Connected to MT5 broker (Account #N/A, Balance: $1,234.5)"],
    [{ account: 7 }, "Connected to MT5 broker (Account #7, Balance: $?)"],
    [{ account: 7, balance: null }, "Connected to MT5 broker (Account #7, Balance: $?)"],
  ])("%j", (status, text) => {
    expect(connectedLine({ connected: true, ...status })).toBe(text);
  });
});

describe("first status", () => {
  it("not connected: the error and a warning line with its detail", () => {
    watch.onStatus(DOWN);
    expect(error()).toBe('MT5 is not connected. Click "Reconnect" or "Setup Connection".');
    const [line] = agent.getState().feed;
    expect([line.type, line.message, line.detail]).toEqual([
      "warning",
      "MT5 broker is not connected. The agent needs a live broker connection to trade.",
      'Make sure MetaTrader 5 is running with the KavrixEA attached, then click "Reconnect".',
    ]);
    expect(conn.getState().mt5Status).toBe(DOWN);
  });

  it("connected: one system line with the balance as data, the feed kept", () => {
    agent.getState().addMessage({ type: "system", message: "kavrix initialized." });
    conn.setState({ connectionError: "old" });
    watch.onStatus(UP);
    expect(lines()).toEqual([
      "system: kavrix initialized.",
      "system: Connected to MT5 broker (Account #12345678, Balance: $10,000)",
    ]);
    expect(agent.getState().feed[1].data).toEqual({ balance: 10000 });
    expect(error()).toBeNull();
  });

  it("a missing answer reads as not connected", () => {
    watch.onStatus(undefined);
    expect(error()).toBe(TEXT.notConnectedError);
  });

  it("later answers with no change add nothing", () => {
    watch.onStatus(UP);
    watch.onStatus(UP);
    watch.onStatus({ ...UP, balance: 9000 });
    expect(lines()).toHaveLength(1);
    expect((conn.getState().mt5Status as { balance: number }).balance).toBe(9000);
  });
});

describe("loss and return", () => {
  it("a loss while trading pauses at once, and gives up 35 s after the loss, not at 32 s", () => {
    watch.onStatus(UP);
    agent.setState({ phase: "trading" });
    watch.onStatus(DOWN);
    expect(lines().slice(1)).toEqual([
      "error: Lost connection to MT5 broker. Waiting for EA to reconnect...",
      "warning: Trading paused due to connection loss. Will resume when reconnected.",
    ]);
    expect(agent.getState().phase).toBe("paused");
    expect([error(), connecting()]).toEqual(["Connection lost. Waiting for EA to reconnect...", true]);

    vi.advanceTimersByTime(32000);
    expect([error(), connecting()]).toEqual(["Connection lost. Waiting for EA to reconnect...", true]);
    vi.advanceTimersByTime(2999);
    expect(connecting()).toBe(true);
    vi.advanceTimersByTime(1);
    expect([error(), connecting()]).toEqual(['EA did not reconnect. Click "Reconnect" to retry.', false]);
  });

  it("a loss while idle leaves the phase", () => {
    watch.onStatus(UP);
    watch.onStatus(DOWN);
    expect(agent.getState().phase).toBe("idle");
    expect(lines()).toHaveLength(2);
  });

  it("the return clears the feed, writes the connected line and resumes scanning from paused", () => {
    watch.onStatus(UP);
    agent.setState({ phase: "trading" });
    watch.onStatus(DOWN);
    vi.advanceTimersByTime(10000);
    watch.onStatus({ ...UP, balance: 10250.5 });
    expect(lines()).toEqual([
      "system: Connected to MT5 broker (Account #12345678, Balance: $10,250.5)",
      "system: Connection restored. Resuming market scanning...",
    ]);
    expect(agent.getState().phase).toBe("scanning");
    expect([error(), connecting()]).toEqual([null, false]);
    // The loss watch ended with the return.
    vi.advanceTimersByTime(60000);
    expect(error()).toBeNull();
  });

  it("the first status not connected, then the EA registers: cleared feed with the connected line", () => {
    watch.onStatus(DOWN);
    watch.onStatus(DOWN);
    watch.onStatus(UP);
    expect(lines()).toEqual(["system: Connected to MT5 broker (Account #12345678, Balance: $10,000)"]);
    expect(error()).toBeNull();
  });

  it("a look that finds the stored status connected ends the loss watch", () => {
    watch.onStatus(UP);
    watch.onStatus(DOWN);
    conn.setState({ mt5Status: UP });
    vi.advanceTimersByTime(5000);
    expect(connecting()).toBe(false);
    vi.advanceTimersByTime(60000);
    expect(error()).toBe(TEXT.lostError);
  });
});

describe("triggerReconnect", () => {
  it("with no EA: one retry, fifteen looks 2.5 s apart, then gives up at 37.5 s", () => {
    watch.onStatus(DOWN);
    watch.triggerReconnect();
    expect(lines().at(-1)).toBe("system: Restarting connection bridge... Waiting for MT5 EA to reconnect.");
    expect([error(), connecting()]).toEqual([null, true]);
    expect(retry).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(2000);
    expect(refetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(37499 - 2000);
    expect(refetch).toHaveBeenCalledTimes(15);
    expect([error(), connecting()]).toEqual([null, true]);
    vi.advanceTimersByTime(1);
    expect(error()).toBe(
      "EA did not reconnect within 30s. Make sure MT5 is running and the KavrixEA is attached to a chart.",
    );
    expect(connecting()).toBe(false);
    expect(lines().at(-1)).toBe(
      "warning: MT5 EA did not reconnect. Check that MetaTrader 5 is open with the EA running.",
    );
    vi.advanceTimersByTime(60000);
    expect(refetch).toHaveBeenCalledTimes(15);
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it("a failing retry changes nothing: the status decides", async () => {
    retry.mockRejectedValue("Failed to restart MT5 bridge: busy");
    watch.onStatus(DOWN);
    watch.triggerReconnect();
    await vi.advanceTimersByTimeAsync(2000);
    answer = UP;
    await vi.advanceTimersByTimeAsync(2500);
    expect([error(), connecting()]).toEqual([null, false]);
    expect(lines().at(-1)).toBe("system: Connected to MT5 broker (Account #12345678, Balance: $10,000)");
  });

  it("started during a loss watch, it replaces it", () => {
    watch.onStatus(UP);
    watch.onStatus(DOWN);
    vi.advanceTimersByTime(1000);
    watch.triggerReconnect();
    // The loss watch would have given up at 35 s.
    vi.advanceTimersByTime(36000 - 1000);
    expect([error(), connecting()]).toEqual([null, true]);
    vi.advanceTimersByTime(2500);
    expect(error()).toBe(TEXT.reconnectGaveUp);
  });

  it("a loss during a reconnect watch replaces it", () => {
    watch.onStatus(UP);
    watch.triggerReconnect();
    vi.advanceTimersByTime(1000);
    watch.onStatus(DOWN);
    vi.advanceTimersByTime(60000);
    expect(refetch).not.toHaveBeenCalled();
    expect(error()).toBe(TEXT.lostGaveUp);
  });
});

describe("wizard automation", () => {
  it("opens the wizard at 15 s without an EA, and closes it at step 1 when one registers", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    watch.start();
    watch.onStatus(DOWN);
    conn.setState({ wizardStep: 3 });
    vi.advanceTimersByTime(14900);
    expect(conn.getState().wizardOpen).toBe(false);
    vi.advanceTimersByTime(100);
    expect(conn.getState().wizardOpen).toBe(true);
    expect(log).toHaveBeenCalledWith("[useConnection] EA never connected after 15s, opening wizard");
    watch.onStatus(UP);
    expect([conn.getState().wizardOpen, conn.getState().wizardStep]).toEqual([false, 0]);
  });

  it("a wizard the user opened stays open when the EA registers", () => {
    watch.start();
    watch.onStatus(DOWN);
    conn.setState({ wizardOpen: true, wizardStep: 2 });
    vi.advanceTimersByTime(15000);
    conn.setState({ wizardOpen: true });
    watch.onStatus(UP);
    expect([conn.getState().wizardOpen, conn.getState().wizardStep]).toEqual([true, 2]);
  });

  it("stays shut once MT5 was connected in this page, even when lost again", () => {
    watch.start();
    watch.onStatus(UP);
    watch.onStatus(DOWN);
    vi.advanceTimersByTime(15000);
    expect(conn.getState().wizardOpen).toBe(false);
  });

  it("stop ends every timer", () => {
    watch.start();
    watch.onStatus(UP);
    watch.onStatus(DOWN);
    watch.stop();
    expect(vi.getTimerCount()).toBe(0);
    watch.triggerReconnect();
    watch.stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});
