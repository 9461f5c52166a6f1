import { useQuery } from "@tanstack/react-query";
import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { answerFrom, renderWithClient } from "@/testing/fakeCore";
import { polledOpenTradesQuery } from "./queries";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const ONE_OPEN = { trades: [{ trade_id: "t1", symbol: "XAUUSD", profit_loss: 14.4 }], count: 1 };
const NONE_OPEN = { trades: [], count: 0 };

let answer: unknown;
const calls = () => vi.mocked(invoke).mock.calls.filter(([c]) => c === "trades_get_open").length;
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function Reader({ trading }: { trading: boolean }) {
  useQuery(polledOpenTradesQuery(trading));
  return null;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2025-01-15T12:00:00Z") });
  vi.spyOn(console, "error").mockImplementation(() => {});
  answerFrom(vi.mocked(invoke), { trades_get_open: () => answer });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Calls in the 30 s after the answer at mount.
it.each([
  ["trading, none open", true, NONE_OPEN, 6],
  ["trading, one open", true, ONE_OPEN, 6],
  ["resting, one open", false, ONE_OPEN, 6],
  ["resting, none open", false, NONE_OPEN, 0],
  ["resting, the call refused", false, new Error("Database query failed: locked"), 0],
])("%s: %i polls in 30 s", async (_name, trading, first, polls) => {
  answer = first;
  renderWithClient(<Reader trading={trading} />);
  await tick(0);
  expect(calls()).toBe(1);
  await tick(30_000);
  expect(calls() - 1).toBe(polls);
});

it("resting: polls while the answer lists a trade, stops with the answer that lists none", async () => {
  answer = ONE_OPEN;
  renderWithClient(
    <>
      <Reader trading={false} />
      <Reader trading={false} />
      <Reader trading={false} />
    </>,
  );
  await tick(0);
  await tick(10_000);
  expect(calls()).toBe(3);
  answer = NONE_OPEN;
  await tick(5_000);
  expect(calls()).toBe(4);
  await tick(60_000);
  expect(calls()).toBe(4);
});
