import { cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { answerFrom, renderWithClient } from "@/testing/fakeCore";
import { CommissionCard } from "./CommissionCard";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const text = (id: string) => screen.getByTestId(id).textContent;

beforeEach(() => {
  for (const level of ["error", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(cleanup);

it.each([
  ["a loss", { total_profit: -12.5, total_commission: 0, ledger_profit: 0, current_profit: -12.5 }, "$-12.50", "text-loss", [], false],
  ["nothing booked", { total_profit: 30, total_commission: 3, ledger_profit: 0, current_profit: 30 }, "$30.00", "text-profit", [], true],
  ["booked periods", { total_profit: 30, total_commission: 3, ledger_profit: 20, current_profit: 10 }, "$30.00", "text-profit",
    ["Previous periods$20.00", "Current period$10.00"], true],
  ["a cent due", { total_profit: 0.1, total_commission: 0.01 }, "$0.10", "text-profit", [], true],
  ["nothing due", { total_profit: 0, total_commission: 0 }, "$0.00", "text-profit", [], false],
])("%s", async (_, answer, profit, colour, periods, notice) => {
  answerFrom(vi.mocked(invoke), { commission_get_balance: answer });
  renderWithClient(<CommissionCard />);
  await waitFor(() => expect(text("commission-profit")).toBe(profit));
  expect(screen.getByTestId("commission-profit").className).toContain(colour);
  expect(text("commission-due")).toBe(`$${answer.total_commission.toFixed(2)}`);
  expect(screen.queryAllByTestId("commission-row").map((r) => r.textContent)).toEqual(periods);
  expect(screen.queryByTestId("commission-notice")?.textContent ?? null).toBe(notice ? "Commission payment pending." : null);
  expect(screen.queryByTestId("command-error")).toBeNull();
});

it("a refused call: $0.00 twice, no rows or notice, the refusal under the title", async () => {
  answerFrom(vi.mocked(invoke), {});
  renderWithClient(<CommissionCard />);
  await waitFor(() => expect(screen.queryByTestId("command-error")?.textContent).toBe("commission_get_balance is not available in this build"));
  expect([text("commission-profit"), text("commission-due")]).toEqual(["$0.00", "$0.00"]);
  expect(screen.queryAllByTestId("commission-row")).toHaveLength(0);
  expect(screen.queryByTestId("commission-notice")).toBeNull();
});
