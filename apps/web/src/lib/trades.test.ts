import { describe, expect, it } from "vitest";
import { formatPrice, type OpenTrade, pipSize, riskReward, strategyLabel } from "./trades";

describe("strategyLabel", () => {
  it.each([
    ["combined-x", "Multi-Factor AI Analysis"],
    ["combined_wave", "Multi-Factor AI Analysis"],
    ["combined", "Multi-Factor Analysis"],
    ["Canonical-RSI-Wave", "RSI-Wave (Canonical)"],
    ["canonical_ewrsi", "Elliott Wave (Canonical)"],
    ["elliott_wave", "Elliott Wave (Legacy S1–S20)"],
    ["qel-unknown", "AI Analysis"],
    ["", "AI Analysis"],
  ])("%s → %s", (name, label) => expect(strategyLabel(name)).toBe(label));
});

describe("prices and pips by symbol", () => {
  it.each([
    [1.2345678, "EURUSD", "1.23457"],
    [151.23456, "USDJPY", "151.235"],
    [2345.678, "XAUUSD", "2345.68"],
    [2345.678, "xauusd", "2345.68"],
    [10.12345, "USDSEK", "10.123"],
    [30.123456, "XAGUSD", "30.12346"],
  ])("formatPrice(%s, %s) = %s", (price, symbol, text) => expect(formatPrice(price, symbol)).toBe(text));

  it.each([
    ["XAUUSD", 0.1],
    ["XAGUSD", 0.1],
    ["USDJPY", 0.01],
    ["usdnok", 0.001],
    ["USDZAR", 0.001],
    ["EURUSD", 0.0001],
  ])("pipSize(%s) = %s", (symbol, pip) => expect(pipSize(symbol)).toBe(pip));
});

describe("riskReward", () => {
  const trade = (t: Partial<OpenTrade>): OpenTrade => ({ symbol: "EURUSD", lot_size: 0.1, ...t });

  it("EURUSD 0.10 lot: 20 pips $20 against 30 pips $30, ratio text 1.50", () => {
    expect(riskReward(trade({ entry_price: 1.1, stop_loss: 1.098, take_profit: 1.103 }))).toEqual({
      riskPips: 20,
      rewardPips: 30,
      riskDollars: 20,
      rewardDollars: 30,
      rr: "1.50",
    });
  });

  it("USDJPY 1 lot: pip value 6.6, $330 each side", () => {
    expect(riskReward(trade({ symbol: "USDJPY", lot_size: 1, entry_price: 150, stop_loss: 149.5, take_profit: 150.5 }))).toEqual({
      riskPips: 50,
      rewardPips: 50,
      riskDollars: 330,
      rewardDollars: 330,
      rr: "1.00",
    });
  });

  it.each([
    ["entry equal to the stop", { symbol: "XAUUSD", entry_price: 2000, stop_loss: 2000, take_profit: 2010 }],
    ["no take profit", { entry_price: 1.1, stop_loss: 1.098 }],
    ["no stop loss", { entry_price: 1.1, take_profit: 1.103 }],
    ["null stop loss", { entry_price: 1.1, stop_loss: null, take_profit: 1.103 }],
  ])("none: %s", (_, t) => expect(riskReward(trade(t))).toBeNull());
});
