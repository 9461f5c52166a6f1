import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { useAgentStore } from "@/stores/agent";
import { useSettingsStore } from "@/stores/settings";
import { type CalendarEvent, NewsPanel, tickerItem, timeOfDay } from "./NewsPanel";

const event = (i: number, impact = "medium", extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  time: `2025.01.15 1${i % 10}:00:00`,
  currency: "USD",
  name: `Event ${i}`,
  impact,
  actual: null,
  forecast: null,
  ...extra,
});
const setNews = (news: Partial<{ enabled: boolean; weight: number }>) =>
  useSettingsStore.setState({ news: { ...useSettingsStore.getState().news, ...news } });
const rows = () => screen.queryAllByTestId("news-row");

beforeEach(() => {
  localStorage.clear();
  useAgentStore.setState({ calendarEvents: [], calendarError: null });
  setNews({ enabled: true, weight: 0.05 });
});
afterEach(cleanup);

it("twelve events, three high: the high rows first, eight others, +1 more", () => {
  const events = Array.from({ length: 12 }, (_, i) => event(i, [2, 5, 11].includes(i) ? "high" : "low"));
  useAgentStore.setState({ calendarEvents: events });
  render(<NewsPanel />);
  expect(rows().map((r) => r.dataset.impact)).toEqual([...Array(3).fill("high"), ...Array(8).fill("low")]);
  expect(rows().slice(0, 3).map((r) => r.textContent)).toEqual(["12:00:00USDEvent 2", "15:00:00USDEvent 5", "11:00:00USDEvent 11"]);
  expect(screen.getByTestId("news-more").textContent).toBe("+1 more");
  expect(screen.getByTestId("high-pill").textContent).toBe("3 HIGH");
});

it("filter off with three events: the rows, no explanation, no slider; off and none: nothing", () => {
  setNews({ enabled: false });
  useAgentStore.setState({ calendarEvents: [event(1), event(2), event(3)] });
  const { container } = render(<NewsPanel />);
  expect(rows()).toHaveLength(3);
  expect(screen.queryByTestId("impact-slider")).toBeNull();
  expect(screen.queryByText(/Blocks new trades/)).toBeNull();
  act(() => useAgentStore.setState({ calendarEvents: [] }));
  expect(container.innerHTML).toBe("");
});

it("filter on and no events: switch, impact factor and No news for active pairs; no ticker", () => {
  render(<NewsPanel />);
  expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("true");
  expect(screen.getByText("Impact Factor")).toBeTruthy();
  expect(screen.getByText("No news for active pairs")).toBeTruthy();
  expect(screen.queryByTestId("news-ticker")).toBeNull();
  fireEvent.click(screen.getByRole("switch"));
  expect(useSettingsStore.getState().news.enabled).toBe(false);
  expect(JSON.parse(localStorage.getItem("kavrix-config")!).news.enabled).toBe(false);
});

it.each([
  [{ actual: 0.5, forecast: 0.3 }, "USD Event 1 — Actual: 0.5"],
  [{ actual: 0, forecast: 0.3 }, "USD Event 1 — Actual: 0"],
  [{ actual: null, forecast: 0.3 }, "USD Event 1 — Forecast: 0.3"],
  [{ actual: null, forecast: null }, "USD Event 1"],
  [{ impact: "high", actual: null, forecast: null }, "⚠ USD Event 1"],
])("ticker item of %o", (extra, item) => expect(tickerItem(event(1, "low", extra))).toBe(item));

it("the ticker: the first eight items twice; the row's actual value, 0 included", () => {
  const events = Array.from({ length: 9 }, (_, i) => event(i, "low", { actual: i === 0 ? 0.5 : i === 1 ? 0 : null, forecast: 0.3 }));
  useAgentStore.setState({ calendarEvents: events });
  render(<NewsPanel />);
  const once = events.slice(0, 8).map(tickerItem).join("     •     ");
  expect(screen.getByTestId("news-ticker").textContent).toBe(`${once}     •     ${once}`);
  expect(screen.getAllByTestId("news-actual").map((a) => a.textContent)).toEqual(["0.5", "0"]);
});

it.each([
  ["2025.01.15 14:30:00", "14:30:00"],
  ["2025.01.15 14:30 UTC", "14:30"],
  ["14:30", "14:30"],
])("time %s shows %s", (time, shown) => expect(timeOfDay(time)).toBe(shown));

it.each([
  [0.123, "12.3", "25%"],
  [0.05, "5", "10%"],
  [0.5, "50", "100%"],
])("weight %s: slider at %s, %s", (weight, position, percent) => {
  setNews({ weight });
  render(<NewsPanel />);
  expect(screen.getByTestId("impact-slider").getAttribute("aria-valuenow")).toBe(position);
  expect(screen.getByTestId("impact-percent").textContent).toBe(percent);
});

it("moving the slider stores its integer value / 100; the calendar's failure shows until its next success", () => {
  useAgentStore.setState({ calendarError: "Failed to get calendar events: EA not connected" });
  render(<NewsPanel />);
  fireEvent.change(screen.getByTestId("impact-slider"), { target: { value: "20" } });
  expect(useSettingsStore.getState().news.weight).toBe(0.2);
  expect(screen.getByTestId("impact-percent").textContent).toBe("40%");
  expect(screen.getByTestId("command-error").textContent).toBe("Failed to get calendar events: EA not connected");
  act(() => useAgentStore.setState({ calendarError: null }));
  expect(screen.queryByTestId("command-error")).toBeNull();
});
