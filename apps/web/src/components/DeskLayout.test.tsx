import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render as renderView, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { createQueryClient } from "@/queryClient";
import { useAgentStore } from "@/stores/agent";
import { DeskLayout } from "./DeskLayout";

vi.mock("@/api/host", () => ({ invoke: vi.fn(async () => ({ bots: [] })), eventStreamUrl: () => "/events", hostPresent: () => true }));

const render = (view: ReactElement) =>
  renderView(<QueryClientProvider client={createQueryClient()}>{view}</QueryClientProvider>);

// The views poll the core; here only their places in the columns matter.
vi.mock("./LiveChartPanel", () => ({ LiveChartPanel: () => <div data-place="LiveChartPanel" /> }));
vi.mock("./HeaderBar", () => ({ HeaderBar: () => <div data-place="HeaderBar" /> }));
vi.mock("./LeftSidebar", () => ({ LeftSidebar: () => <div data-place="LeftSidebar" /> }));
vi.mock("./LiveTradingStatus", () => ({ LiveTradingStatus: () => <div data-place="LiveTradingStatus" /> }));
vi.mock("./MarketClosedScreen", () => ({ MarketClosedScreen: () => <div data-place="MarketClosedScreen" /> }));
vi.mock("./NewsPanel", () => ({ NewsPanel: () => <div data-place="NewsPanel" /> }));
vi.mock("./CommissionCard", () => ({ CommissionCard: () => <div data-place="CommissionCard" /> }));

const places = () => [...document.querySelectorAll("[data-place]")].map((e) => e.getAttribute("data-place"));

beforeEach(() => useAgentStore.setState({ marketClosed: false, feed: [] }));
afterEach(cleanup);

it("open market: the centre holds its four views in order; closed: only the market-closed screen", () => {
  render(<DeskLayout />);
  expect(places()).toEqual([
    "HeaderBar",
    "LeftSidebar",
    "LiveChartPanel",
    "LiveTradingStatus",
    "NewsPanel",
    "CommissionCard",
  ]);
  expect(screen.getByTestId("trade-mode-panel").nextElementSibling?.getAttribute("data-place")).toBe("LiveChartPanel");
  expect(screen.getByTestId("activity-feed")).toBeTruthy();
  expect(screen.getByRole("tab", { name: "Live Trading" }).getAttribute("aria-selected")).toBe("true");

  act(() => useAgentStore.setState({ marketClosed: true }));
  expect(places()).toEqual(["HeaderBar", "LeftSidebar", "MarketClosedScreen", "NewsPanel", "CommissionCard"]);
  expect(screen.queryByTestId("activity-feed")).toBeNull();
  expect(screen.queryByTestId("trade-mode-panel")).toBeNull();
});

it("each backdrop closes its own column; a closed column keeps its content", () => {
  render(<DeskLayout />);
  const open = (side: string) => screen.getByTestId(`${side}-column`).getAttribute("data-open");
  fireEvent.click(screen.getByTestId("right-backdrop"));
  expect([open("left"), open("right")]).toEqual(["true", "false"]);
  expect(screen.queryByTestId("right-backdrop")).toBeNull();
  expect(places()).toContain("NewsPanel");
  fireEvent.click(screen.getByTestId("left-backdrop"));
  expect([open("left"), open("right")]).toEqual(["false", "false"]);
  expect(screen.getByTestId("left-column").className).toContain("max-lg:pointer-events-none");
});

it("the right column's close button closes it", () => {
  render(<DeskLayout />);
  fireEvent.click(screen.getByRole("button", { name: "Close panel" }));
  expect(screen.getByTestId("right-column").getAttribute("data-open")).toBe("false");
  expect(screen.getByTestId("left-column").getAttribute("data-open")).toBe("true");
});
