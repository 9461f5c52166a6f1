import { afterEach, beforeEach, expect, it, vi } from "vitest";

class FakeSource extends EventTarget {
  static made: FakeSource[] = [];
  closed = false;
  constructor(public url: string) {
    super();
    FakeSource.made.push(this);
  }
  close() {
    this.closed = true;
  }
  fire(name: string, data?: string) {
    this.dispatchEvent(data === undefined ? new Event(name) : new MessageEvent(name, { data }));
  }
}

let listen: typeof import("./event").listen;

beforeEach(async () => {
  FakeSource.made = [];
  vi.stubGlobal("EventSource", FakeSource);
  document.head.innerHTML = '<meta name="kavrix-invoke-key" content="k/1">';
  vi.resetModules();
  ({ listen } = await import("./event"));
});
afterEach(() => vi.unstubAllGlobals());

it("subscribers share one stream; listen resolves once it is open", async () => {
  const seen: unknown[] = [];
  const first = listen("tray-open-setup", (e) => seen.push(["a", e]));
  const second = listen("tray-open-setup", (e) => seen.push(["b", e.payload]), { target: "main" });
  expect(FakeSource.made.map((s) => s.url)).toEqual(["/events?key=k%2F1"]);
  FakeSource.made[0].fire("open");
  const stopFirst = await first;
  await second;
  FakeSource.made[0].fire("tray-open-setup", "null");
  stopFirst();
  FakeSource.made[0].fire("tray-open-setup", '{"n":2}');
  FakeSource.made[0].fire("tray-start-learning", "null");
  expect(seen).toEqual([
    ["a", { event: "tray-open-setup", payload: null }],
    ["b", null],
    ["b", { n: 2 }],
  ]);
});

it("a stream that fails before it opens rejects, and the next subscriber starts afresh", async () => {
  const handler = vi.fn();
  const failed = listen("tray-open-setup", handler);
  FakeSource.made[0].fire("error");
  await expect(failed).rejects.toThrow("the event stream could not be opened");
  expect(FakeSource.made[0].closed).toBe(true);

  const retry = listen("tray-start-learning", handler);
  expect(FakeSource.made).toHaveLength(2);
  FakeSource.made[1].fire("open");
  await retry;
  FakeSource.made[1].fire("tray-open-setup", "null");
  FakeSource.made[1].fire("tray-start-learning", "null");
  expect(handler.mock.calls).toEqual([[{ event: "tray-start-learning", payload: null }]]);
});

it("an error after the stream opened leaves it to reconnect", async () => {
  const pending = listen("tray-open-setup", () => {});
  FakeSource.made[0].fire("open");
  await pending;
  FakeSource.made[0].fire("error");
  expect(FakeSource.made[0].closed).toBe(false);
  await listen("tray-start-learning", () => {});
  expect(FakeSource.made).toHaveLength(1);
});
