import type { EventEmitter } from "node:events";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(cleanup);

function Broken(): never {
  throw new Error("budget is null");
}

it("a render error replaces the page with the fallback and logs it", () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  render(
    <ErrorBoundary>
      <p>before</p>
      <Broken />
    </ErrorBoundary>,
  );
  expect(screen.queryByText("before")).toBeNull();
  expect(screen.getByRole("heading").textContent).toBe("Something went wrong");
  expect(screen.getByText("budget is null")).toBeTruthy();
  const stack = [...document.querySelectorAll("pre")].map((p) => p.textContent ?? "");
  expect(stack[1]).toMatch(/^Error: budget is null\n\s+at Broken/);
  expect(logged.mock.calls.some((c) => c[0] === "[ErrorBoundary]" && (c[1] as Error).message === "budget is null")).toBe(true);

  // jsdom's location cannot be replaced; it reports the reload it does not
  // carry out, as a navigation to another document, to its console.
  const { virtualConsole } = (globalThis as unknown as { jsdom: { virtualConsole: EventEmitter } }).jsdom;
  const reported: string[] = [];
  const note = (error: Error) => reported.push(error.message);
  virtualConsole.on("jsdomError", note);
  fireEvent.click(screen.getByRole("button", { name: "Reload" }));
  virtualConsole.off("jsdomError", note);
  expect(reported).toEqual(["Not implemented: navigation to another Document"]);
});

it("renders its children while nothing throws", () => {
  render(
    <ErrorBoundary>
      <p>fine</p>
    </ErrorBoundary>,
  );
  expect(screen.getByText("fine")).toBeTruthy();
});
