import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { MarketClosedScreen } from "./MarketClosedScreen";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it.each([
  ["Fri 21:00:00", "2025-01-17T21:00:00Z", "49h 0m 0s"],
  ["Sat 12:00:30", "2025-01-18T12:00:30Z", "33h 59m 30s"],
  ["Sun 21:59:59", "2025-01-19T21:59:59Z", "1s"],
])("%s UTC reads %s", (_, time, countdown) => {
  vi.useFakeTimers({ now: new Date(time) });
  render(<MarketClosedScreen />);
  expect(screen.getByTestId("countdown").textContent).toBe(countdown);
  expect(screen.getAllByTestId("session-row").map((r) => r.textContent)).toEqual([
    "Asian (Sydney/Tokyo)Closed",
    "LondonClosed",
    "New YorkClosed",
  ]);
});

it("at the opening the countdown card goes and the heading stays", () => {
  vi.useFakeTimers({ now: new Date("2025-01-19T21:59:58Z") });
  render(<MarketClosedScreen />);
  act(() => vi.advanceTimersByTime(1000));
  expect(screen.getByTestId("countdown").textContent).toBe("1s");
  act(() => vi.advanceTimersByTime(1000));
  expect(screen.queryByTestId("opens-in")).toBeNull();
  expect(screen.getByRole("heading", { name: "Market Closed" })).toBeTruthy();
});
