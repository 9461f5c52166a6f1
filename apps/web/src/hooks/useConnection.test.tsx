import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { createQueryClient } from "@/queryClient";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useConnection } from "./useConnection";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const invokeMock = vi.mocked(invoke);
let status: unknown;
const calls = () => invokeMock.mock.calls.map(([command]) => command);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useAgentStore.setState({ feed: [], phase: "idle" });
  useConnectionStore.setState({ mt5Status: null, connectionError: null, isConnecting: false, wizardOpen: false, triggerReconnect: null });
  status = { connected: false, message: "EA not connected" };
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command) => {
    if (command === "mt5_get_status" || command === "mt5_retry") {
      if (typeof status === "string") throw status;
      return status;
    }
    throw `Command ${command} not found`;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount() {
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return renderHook(() => useConnection(), { wrapper });
}

it("polls every 3 s and writes each answer's story into the stores", async () => {
  mount();
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(calls()).toEqual(["mt5_get_status"]);
  expect(useAgentStore.getState().feed.map((m) => m.type)).toEqual(["warning"]);
  await act(() => vi.advanceTimersByTimeAsync(6000));
  expect(calls()).toEqual(["mt5_get_status", "mt5_get_status", "mt5_get_status"]);

  status = { connected: true, account: 51234567, balance: 10000 };
  await act(() => vi.advanceTimersByTimeAsync(3010));
  expect(useAgentStore.getState().feed.map((m) => m.message)).toEqual([
    "Connected to MT5 broker (Account #51234567, Balance: $10,000)",
  ]);

  // A core that stops answering reads as a lost connection.
  status = "MT5 bridge is not running";
  await act(() => vi.advanceTimersByTimeAsync(3000));
  expect(useAgentStore.getState().feed.at(-1)?.message).toBe("Lost connection to MT5 broker. Waiting for EA to reconnect...");
  expect(useConnectionStore.getState().mt5Status).toMatchObject({ connected: false, message: "MT5 bridge is not running" });
});

it("refetches when the window regains focus", async () => {
  mount();
  await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(calls()).toHaveLength(1);
  await act(async () => {
    window.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(calls()).toHaveLength(2);
});

it("registers triggerReconnect, whose looks refetch the status; unmounting ends every timer", async () => {
  const view = mount();
  await act(() => vi.advanceTimersByTimeAsync(0));
  const reconnect = useConnectionStore.getState().triggerReconnect;
  expect(reconnect).toBeTypeOf("function");
  invokeMock.mockClear();
  await act(async () => {
    reconnect!();
    await vi.advanceTimersByTimeAsync(1999);
  });
  expect(calls()).toEqual(["mt5_retry"]);
  status = { connected: true, account: 1, balance: 5 };
  // The first look's refetch at 2 s; the stored status is read 500 ms later.
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(calls()).toEqual(["mt5_retry", "mt5_get_status"]);
  expect(useConnectionStore.getState().isConnecting).toBe(true);
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(useConnectionStore.getState().isConnecting).toBe(false);

  view.unmount();
  expect(useConnectionStore.getState().triggerReconnect).toBeNull();
  invokeMock.mockClear();
  await vi.advanceTimersByTimeAsync(60000);
  expect(calls()).toEqual([]);
  expect(useConnectionStore.getState().wizardOpen).toBe(false);
});

it("opens the wizard itself at 15 s when no EA ever came", async () => {
  mount();
  await act(() => vi.advanceTimersByTimeAsync(14900));
  expect(useConnectionStore.getState().wizardOpen).toBe(false);
  await act(() => vi.advanceTimersByTimeAsync(100));
  expect(useConnectionStore.getState().wizardOpen).toBe(true);
});
