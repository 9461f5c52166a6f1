import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/api/host";
import { useConnectionStore } from "@/stores/connection";
import { SetupWizard } from "./SetupWizard";
import { NO_RECONNECT, testConnection } from "./testConnection";

vi.mock("@/api/host", () => ({ invoke: vi.fn(), eventStreamUrl: () => "/events", hostPresent: () => true }));

const invokeMock = vi.mocked(invoke);
type Answer = { value: unknown } | { error: string };
let answers: Record<string, Answer>;
const calls = () => invokeMock.mock.calls.map(([command]) => command);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  answers = {
    get_ea_source: { value: "//+---\n#property version \"4.7\"\n<b>not markup</b>" },
    mt5_get_status: { value: { connected: false } },
    mt5_retry: { value: { connected: false } },
  };
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command) => {
    const answer = answers[command] ?? { error: `Command ${command} not found` };
    if ("error" in answer) throw answer.error;
    return answer.value;
  });
  useConnectionStore.setState({ wizardOpen: true, wizardStep: 0, isConnecting: false, mt5Status: null, connectionError: null });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const goTo = (n: number) => fireEvent.click(screen.getAllByRole("tab")[n - 1]);

describe("steps", () => {
  it.each([
    [1, "Install MetaTrader 5", "17%"],
    [2, "Get the EA File", "33%"],
    [3, "Place EA in MetaTrader", "50%"],
    [4, "Enable Algo Trading", "67%"],
    [5, "Attach EA to a Chart", "83%"],
    [6, "Verify Connection", "100%"],
  ])("step %d: %s at %s", async (n, title, percent) => {
    render(<SetupWizard />);
    goTo(n);
    expect(screen.getByTestId("wizard-step").textContent).toBe(`Step ${n} of 6`);
    expect(screen.getByTestId("wizard-percent").textContent).toBe(percent);
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe(title);
    expect(screen.queryByRole("button", { name: /Back/ }) !== null).toBe(n > 1);
    expect(screen.queryByRole("button", { name: /Next Step/ }) !== null).toBe(n < 6);
    await act(async () => {});
  });

  it("title and subtitle; Next and Back move one step", () => {
    render(<SetupWizard />);
    expect(screen.getByText("MT5 Connection Setup")).toBeTruthy();
    expect(screen.getByText("Follow these 6 steps to connect your MetaTrader 5 terminal")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Next Step/ }));
    fireEvent.click(screen.getByRole("button", { name: /Next Step/ }));
    expect(useConnectionStore.getState().wizardStep).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: /Back/ }));
    expect(useConnectionStore.getState().wizardStep).toBe(1);
  });

  it("step 4 asks only for algorithmic trading", () => {
    render(<SetupWizard />);
    goTo(4);
    expect(screen.getByText("Allow algorithmic trading")).toBeTruthy();
    expect(screen.queryByText(/DLL/)).toBeNull();
  });

  it("the MetaTrader 5 link opens outside the page without a referrer", () => {
    render(<SetupWizard />);
    const link = screen.getByRole("link", { name: /Download MetaTrader 5/ });
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(link.getAttribute("href")).toMatch(/^https:\/\//);
  });

  it("the backdrop and the close button close it, keeping the step", () => {
    render(<SetupWizard />);
    goTo(4);
    fireEvent.click(screen.getByTestId("dialog-backdrop"));
    expect(useConnectionStore.getState()).toMatchObject({ wizardOpen: false, wizardStep: 3 });
    expect(screen.queryByText("MT5 Connection Setup")).toBeNull();
    act(() => useConnectionStore.getState().setWizardOpen(true));
    expect(screen.getByTestId("wizard-percent").textContent).toBe("67%");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(useConnectionStore.getState()).toMatchObject({ wizardOpen: false, wizardStep: 3 });
  });
});

describe("expert-advisor controls", () => {
  const install = async (answer: Answer) => {
    answers.install_ea = answer;
    render(<SetupWizard />);
    goTo(2);
    fireEvent.click(screen.getByRole("button", { name: /Install EA to MetaTrader 5/ }));
    return waitFor(() => screen.getByTestId("install-message"));
  };

  it.each([
    [{ value: { success: true, installed: 0, message: "EA is already up to date in all MT5 installations." } },
      "Installed — Restart MT5 to activate", "EA is already up to date in all MT5 installations.", "text-profit"],
    [{ value: { success: true, installed: 0 } },
      "Installed — Restart MT5 to activate", "EA is already up to date in all MT5 installations.", "text-profit"],
    [{ value: { success: true, installed: 2 } },
      "Installed — Restart MT5 to activate", "Installed to 2 location(s)", "text-profit"],
    [{ value: { success: true, installed: 1, message: "kavrix EA v4.7 installed to 1 location(s)." } },
      "Installed — Restart MT5 to activate", "kavrix EA v4.7 installed to 1 location(s).", "text-profit"],
    [{ value: { success: false, installed: 0, searched: true, message: "No MetaTrader 5 installation found. Please install MT5 first." } },
      "Install EA to MetaTrader 5", "No MetaTrader 5 installation found. Please install MT5 first.", "text-loss"],
    [{ value: { success: false } },
      "Install EA to MetaTrader 5", "No MT5 installation found. Install MT5 first, then try again.", "text-loss"],
    [{ error: "install_ea is not available in this build" },
      "Install EA to MetaTrader 5", "install_ea is not available in this build", "text-loss"],
  ])("install %j", async (answer, label, message, tone) => {
    const line = await install(answer);
    expect(line.textContent).toBe(message);
    expect(line.className).toContain(tone);
    const button = screen.getByRole("button", { name: label });
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("installing: a spinner and a disabled button", async () => {
    let release: (v: unknown) => void = () => {};
    const answer = invokeMock.getMockImplementation()!;
    invokeMock.mockImplementation((command, args) =>
      command === "install_ea" ? new Promise((r) => (release = r)) : answer(command, args),
    );
    render(<SetupWizard />);
    goTo(2);
    fireEvent.click(screen.getByRole("button", { name: /Install EA to MetaTrader 5/ }));
    const busy = screen.getByRole("button", { name: /Installing\.\.\./ }) as HTMLButtonElement;
    expect(busy.textContent).toBe(" Installing...");
    expect(busy.disabled).toBe(true);
    await act(async () => release({ success: true, installed: 1 }));
    expect(screen.getByTestId("install-message").textContent).toBe("Installed to 1 location(s)");
  });

  it("a source of 599 characters shows whole, then ...; as text, never markup", async () => {
    const source = `<b>${"x".repeat(592)}</b>`;
    expect(source).toHaveLength(599);
    answers.get_ea_source = { value: source };
    render(<SetupWizard />);
    goTo(2);
    const preview = await screen.findByTestId("source-preview");
    expect(preview.textContent).toBe(`${source}...`);
    expect(preview.querySelector("b")).toBeNull();
  });

  it("a longer source shows its first 600 characters; leaving the step and coming back asks again", async () => {
    answers.get_ea_source = { value: "y".repeat(700) };
    render(<SetupWizard />);
    goTo(2);
    expect((await screen.findByTestId("source-preview")).textContent).toBe(`${"y".repeat(600)}...`);
    goTo(3);
    goTo(2);
    await screen.findByTestId("source-preview");
    expect(calls().filter((c) => c === "get_ea_source")).toHaveLength(2);
  });

  it("a failed preview shows its text in place", async () => {
    answers.get_ea_source = { error: "get_ea_source is not available in this build" };
    render(<SetupWizard />);
    goTo(2);
    expect((await screen.findByTestId("source-preview-error")).textContent).toBe(
      "get_ea_source is not available in this build",
    );
  });

  it("download: the saved path under the button, then back to rest after 4 s", async () => {
    answers.download_ea = { value: { success: true, path: "/home/trader/Downloads/KavrixEA.mq5" } };
    render(<SetupWizard />);
    goTo(2);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: /Download KavrixEA\.mq5/ }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("button", { name: /Saved to Downloads/ }).textContent).toBe(" Saved to Downloads");
    const path = screen.getByTestId("download-path");
    expect([path.textContent, path.title]).toEqual(["/home/trader/Downloads/KavrixEA.mq5", "/home/trader/Downloads/KavrixEA.mq5"]);
    await act(() => vi.advanceTimersByTimeAsync(3999));
    expect(screen.queryByTestId("download-path")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("button", { name: "Download KavrixEA.mq5" })).toBeTruthy();
    expect(screen.queryByTestId("download-path")).toBeNull();
  });

  it("a failed download: ' Save failed' with the error under the button, logged, label back after 3 s", async () => {
    answers.download_ea = { error: "Failed to save EA: Permission denied" };
    render(<SetupWizard />);
    goTo(2);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: /Download KavrixEA\.mq5/ }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("button", { name: /Save failed/ }).textContent).toBe(" Save failed");
    expect(screen.getByTestId("download-error").textContent).toBe("Failed to save EA: Permission denied");
    expect(console.error).toHaveBeenCalledWith("[download EA]", "Failed to save EA: Permission denied");
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.getByRole("button", { name: "Download KavrixEA.mq5" })).toBeTruthy();
  });

  it("copy writes the source to the clipboard and shows Copied! for 2 s", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(<SetupWizard />);
    goTo(2);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(writeText).toHaveBeenCalledWith(answers.get_ea_source && (answers.get_ea_source as { value: string }).value);
    expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    vi.unstubAllGlobals();
  });

  it("a failed copy shows its text under the button until the next click", async () => {
    const writeText = vi.fn(async (_text: string): Promise<void> => {
      throw new Error("Write permission denied.");
    });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(<SetupWizard />);
    goTo(2);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect((await screen.findByTestId("copy-error")).textContent).toBe("Write permission denied.");
    expect(console.error).toHaveBeenCalledWith("[copy EA source]", expect.any(Error));
    writeText.mockImplementationOnce(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(screen.queryByTestId("copy-error")).toBeNull();
    await screen.findByRole("button", { name: "Copied!" });
    vi.unstubAllGlobals();
  });
});

describe("Test Connection", () => {
  it("never connected: one look, one retry, ten looks a second apart, then the error", async () => {
    vi.useFakeTimers();
    render(<SetupWizard />);
    goTo(6);
    fireEvent.click(screen.getByRole("button", { name: "Test Connection" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(calls()).toEqual(["mt5_get_status", "mt5_retry"]);
    expect(screen.getByRole("button", { name: "Connecting..." })).toHaveProperty("disabled", true);
    await act(() => vi.advanceTimersByTimeAsync(9999));
    expect(calls().filter((c) => c === "mt5_get_status")).toHaveLength(10);
    expect(useConnectionStore.getState().connectionError).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls()).toEqual(["mt5_get_status", "mt5_retry", ...Array(10).fill("mt5_get_status")]);
    expect(useConnectionStore.getState().connectionError).toBe(NO_RECONNECT);
    expect(NO_RECONNECT).toBe(
      "EA did not reconnect. Make sure MT5 is running with the EA attached and AutoTrading enabled.",
    );
    expect(screen.getByRole("button", { name: "Test Connection" })).toHaveProperty("disabled", false);
    expect(useConnectionStore.getState().wizardOpen).toBe(true);
  });

  it("an EA that comes at the third look resets the wizard", async () => {
    vi.useFakeTimers();
    useConnectionStore.setState({ wizardStep: 5, connectionError: "old" });
    const promise = testConnection();
    expect(useConnectionStore.getState()).toMatchObject({ isConnecting: true, connectionError: null });
    await vi.advanceTimersByTimeAsync(2000);
    answers.mt5_get_status = { value: { connected: true } };
    await vi.advanceTimersByTimeAsync(1000);
    await promise;
    expect(calls()).toEqual(["mt5_get_status", "mt5_retry", "mt5_get_status", "mt5_get_status", "mt5_get_status"]);
    expect(useConnectionStore.getState()).toMatchObject({ wizardOpen: false, wizardStep: 0, isConnecting: false });
  });

  it("already connected: 'Connected!' closes the wizard at step 1 without a command", async () => {
    useConnectionStore.setState({ wizardStep: 5, mt5Status: { connected: true } });
    render(<SetupWizard />);
    fireEvent.click(screen.getByRole("button", { name: "Connected!" }));
    await act(async () => {});
    expect(calls()).toEqual([]);
    expect(useConnectionStore.getState()).toMatchObject({ wizardOpen: false, wizardStep: 0 });
  });
});
