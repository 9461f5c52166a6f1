import { beforeEach, describe, expect, it } from "vitest";
import type { MessageType } from "@/lib/messageTypes";
import { useAgentStore } from "./agent";

const store = useAgentStore;
const types = () => store.getState().feed.map((m) => m.type);

beforeEach(() => {
  store.getState().clearFeed();
  localStorage.clear();
});

describe("activity feed", () => {
  it("numbers messages from one page load on", () => {
    store.getState().addMessage({ type: "error", message: "a" });
    store.getState().addMessage({ type: "error", message: "b" });
    const [a, b] = store.getState().feed;
    expect(Number(b.id.slice(4)) - Number(a.id.slice(4))).toBe(1);
    expect(a.id).toMatch(/^msg-\d+$/);
    expect(a.timestamp).toBeInstanceOf(Date);
  });

  it("a 51st important message drops the oldest important one", () => {
    for (let i = 1; i <= 51; i++) store.getState().addMessage({ type: "prediction", message: `p${i}` });
    const feed = store.getState().feed;
    expect(feed).toHaveLength(50);
    expect([feed[0].message, feed[49].message]).toEqual(["p2", "p51"]);
  });

  it("keeps the last two others, in the order of their ids", () => {
    const add = (type: MessageType, message: string) => store.getState().addMessage({ type, message });
    add("system", "i1");
    add("user_action", "u1");
    add("system", "i2");
    add("analysis", "i3");
    expect(store.getState().feed.map((m) => m.message)).toEqual(["u1", "i2", "i3"]);
  });

  it("a feed with a trade signal loses its warnings at the next addition", () => {
    store.getState().addMessage({ type: "warning", message: "w" });
    store.getState().addMessage({ type: "trade_executed", message: "t" });
    expect(types()).toEqual(["trade_executed"]);
    store.getState().addMessage({ type: "trade_signal", message: "s" });
    store.getState().replaceLastMessage({ type: "warning", message: "w2" });
    expect(types()).toEqual(["trade_executed", "warning"]);
    store.getState().addMessage({ type: "system", message: "i" });
    expect(types()).toEqual(["trade_executed", "system"]);
  });

  it("replaceLastMessage keeps the id; an empty feed stays empty", () => {
    store.getState().replaceLastMessage({ type: "system", message: "x" });
    expect(store.getState().feed).toEqual([]);
    store.getState().addMessage({ type: "system", message: "old" });
    const { id } = store.getState().feed[0];
    store.getState().replaceLastMessage({ type: "analysis", message: "new" });
    expect(store.getState().feed).toMatchObject([{ id, type: "analysis", message: "new" }]);
  });
});

describe("agent state", () => {
  it("setUserStopped writes qz_userStopped", () => {
    expect(store.getState().userStopped).toBe(true);
    store.getState().setUserStopped(false);
    expect(localStorage.getItem("qz_userStopped")).toBe("false");
    expect(store.getState().userStopped).toBe(false);
  });

  it("setPredictionReport takes the report's predictions, or none", () => {
    store.getState().setPredictionReport({ predictions: [1, 2] });
    expect(store.getState().predictions).toEqual([1, 2]);
    store.getState().setPredictionReport({});
    expect(store.getState().predictions).toEqual([]);
  });
});
