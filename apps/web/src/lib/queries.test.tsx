import { useQuery } from "@tanstack/react-query";
import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { answerFrom, renderWithClient } from "@/testing/fakeCore";
import { polledOpenTradesQuery } from "./queries";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const ONE_OPEN = { trades: [{ trade_id: "t1", symbol: "XAUUSD", profit_loss: 14.4 }], count: 1 };
const NONE_OPEN = { trades: [], count: 0 };
const LOCKED = new Error("Database query failed: database is locked");

let answer: unknown;
const calls = () => vi.mocked(invoke).mock.calls.filter(([c]) => c === "trades_get_open").length;
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

// The symbols listed and the refusal, as the views show them.
function Reader({ trading }: { trading: boolean }) {
  const { data } = useQuery(polledOpenTradesQuery(trading));
  const symbols = (data?.data ?? []).map((t) => (t as { symbol: string }).symbol);
  return <output data-testid="listed">{`${symbols.join(",")}|${data?.error ?? ""}`}</output>;
}
const listed = () => screen.getAllByTestId("listed").map((e) => e.textContent);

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
  ["trading, none open", 6, true, NONE_OPEN],
  ["trading, one open", 6, true, ONE_OPEN],
  ["resting, one open", 6, false, ONE_OPEN],
  ["resting, none open", 0, false, NONE_OPEN],
  ["resting, the call refused", 0, false, LOCKED],
])("%s: %i polls in 30 s", async (_name, polls, trading, first) => {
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

// Each row: the answers in turn, what the views list after each, and the calls in 40 s.
it.each([
  ["resting with a trade open: a refused answer keeps the trade and the polling; none open ends it", false,
    [ONE_OPEN, LOCKED, LOCKED, ONE_OPEN, NONE_OPEN],
    ["XAUUSD|", "XAUUSD|Database query failed: database is locked", "XAUUSD|Database query failed: database is locked",
      "XAUUSD|", "|"], 5],
  ["trading: a refused first answer lists nothing, the next lists the trade", true,
    [LOCKED, ONE_OPEN], ["|Database query failed: database is locked", "XAUUSD|"], 9],
])("%s", async (_name, trading, answers, shown, total) => {
  const queue = [...answers];
  answerFrom(vi.mocked(invoke), { trades_get_open: () => queue.shift() ?? ONE_OPEN });
  renderWithClient(
    <>
      <Reader trading={trading} />
      <Reader trading={trading} />
    </>,
  );
  const seen: string[] = [];
  // Looks 100 ms after each poll, once its answer has reached the views.
  await tick(100);
  for (let t = 0; t < 8; t++) {
    if (calls() > seen.length) {
      expect(new Set(listed()).size).toBe(1);
      seen.push(listed()[0]!);
    }
    await tick(5_000);
  }
  expect(seen.slice(0, shown.length)).toEqual(shown);
  expect(calls()).toBe(total);
});
