import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { type ReactElement, createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Card, CardContent } from "./card";
import { CommandError } from "./command-error";
import { Dialog, DialogContent, DialogTitle } from "./dialog";
import { Input } from "./input";
import { Label } from "./label";
import { Progress } from "./progress";
import { ScrollArea } from "./scroll-area";
import { Switch } from "./switch";
import { ThinkingIndicator } from "./thinking-indicator";

afterEach(cleanup);

const fillWidth = () => (document.querySelector('[data-part="fill"]') as HTMLElement).style.width;

describe("Progress", () => {
  it.each([
    [140, "100%"],
    [-5, "0%"],
    [42.5, "42.5%"],
    [Number.NaN, "0%"],
  ])("value %d fills %s", (value, width) => {
    render(<Progress value={value} />);
    expect(fillWidth()).toBe(width);
  });

  it("indeterminate: a 40 % fill that travels", () => {
    render(<Progress indeterminate value={80} />);
    const fill = document.querySelector('[data-part="fill"]')!;
    expect(fill.className).toContain("w-2/5");
    expect(fill.className).toContain("animate-indeterminate");
  });
});

describe("Dialog", () => {
  const renderDialog = (onOpenChange = vi.fn()) => {
    render(
      <div id="app">
        <Dialog open onOpenChange={onOpenChange}>
          <DialogContent>
            <DialogTitle>Setup</DialogTitle>
            <button type="button">inside</button>
          </DialogContent>
        </Dialog>
      </div>,
    );
    return onOpenChange;
  };

  it("a click on the backdrop closes it", () => {
    const onOpenChange = renderDialog();
    fireEvent.click(screen.getByTestId("dialog-backdrop"));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("a click inside the content and Escape do not", () => {
    const onOpenChange = renderDialog();
    fireEvent.click(screen.getByText("inside"));
    fireEvent.click(screen.getByRole("dialog"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onOpenChange).not.toHaveBeenCalled();
  });

  it("is placed in the document body, and renders nothing while closed", () => {
    renderDialog();
    expect(screen.getByRole("dialog").closest("#app")).toBeNull();
    cleanup();
    render(
      <Dialog open={false} onOpenChange={() => {}}>
        <DialogContent>hidden</DialogContent>
      </Dialog>,
    );
    expect(screen.queryByText("hidden")).toBeNull();
  });
});

describe("Switch", () => {
  it("asks for the opposite state and changes nothing by itself", () => {
    const onCheckedChange = vi.fn();
    render(<Switch checked onCheckedChange={onCheckedChange} />);
    const sw = screen.getByRole("switch");
    fireEvent.click(sw);
    expect(onCheckedChange).toHaveBeenCalledWith(false);
    expect(sw.getAttribute("aria-checked")).toBe("true");
  });
});

describe("class lists and references", () => {
  it("a caller's class wins on a conflict", () => {
    render(<Progress value={10} className="h-1" data-testid="p" />);
    const cls = screen.getByTestId("p").className.split(" ");
    expect(cls).toContain("h-1");
    expect(cls).not.toContain("h-2");
  });

  it.each([
    ["Input", Input, "Input"],
    ["Label", Label, "Label"],
    ["Switch", Switch, "Switch"],
    ["Progress", Progress, "Progress"],
    ["DialogContent", DialogContent, "DialogContent"],
    ["ScrollArea", ScrollArea, "ScrollArea"],
  ] as const)("%s carries its display name and passes its reference", (_name, Component, displayName) => {
    expect(Component.displayName).toBe(displayName);
    const ref = createRef<HTMLElement>();
    const Any = Component as unknown as (p: { ref: typeof ref }) => ReactElement;
    render(<Any ref={ref} />);
    expect(ref.current).toBeInstanceOf(HTMLElement);
  });

  it("Card parts pass their reference too", () => {
    const ref = createRef<HTMLDivElement>();
    render(
      <Card ref={ref} className="p-1">
        <CardContent>x</CardContent>
      </Card>,
    );
    expect(ref.current?.className).toContain("p-1");
  });
});

describe("small parts", () => {
  it("ScrollArea caps its height only when asked", () => {
    render(<ScrollArea maxHeight={120} data-testid="a" />);
    render(<ScrollArea data-testid="b" />);
    expect(screen.getByTestId("a").style.maxHeight).toBe("120px");
    expect(screen.getByTestId("b").style.maxHeight).toBe("");
  });

  it("ThinkingIndicator: the text and three dots started 0, 200 and 400 ms apart", () => {
    render(<ThinkingIndicator size="sm" />);
    const text = screen.getByText("Thinking");
    const dots = [...text.nextElementSibling!.children] as HTMLElement[];
    expect(dots.map((d) => d.style.animationDelay)).toEqual(["0ms", "200ms", "400ms"]);
    expect(text.className).toContain("text-xs");
  });

  it("CommandError shows the text on one line, nothing without one", () => {
    render(<CommandError error="Failed to get symbols: EA not connected" />);
    const line = screen.getByRole("alert");
    expect(line.textContent).toBe("Failed to get symbols: EA not connected");
    expect(line.className).toContain("truncate");
    cleanup();
    render(<CommandError error={undefined} />);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
