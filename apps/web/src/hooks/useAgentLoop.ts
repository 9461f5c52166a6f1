// The agent: the page-wide loop over the market clock, the calendar and the
// bots, and the four actions the views call.

import { type QueryClient, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";
import { BotService, CalendarService } from "@/api/services";
import { isConnected } from "@/lib/connectionWatch";
import { isMarketOpen } from "@/lib/marketClock";
import type { MessageType } from "@/lib/messageTypes";
import { refreshAfterStop } from "@/lib/queries";
import {
  type BundleStartResult,
  type TradeModeProfile,
  readLastAppliedProfile,
  startProfileBundle,
  writeLastAppliedProfile,
} from "@/lib/tradeModes";
import { fetchPredictions, triggerLearning } from "@/hooks/usePredictions";
import { type AgentActions, type CalendarEvent, type Phase, useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";
import { useSettingsStore } from "@/stores/settings";

const MARKET_TICK_MS = 60_000;
const RESCAN_MS = 60_000;
const REOPEN_MS = 300_000;
const CALENDAR_MS = 300_000;
const BOT_WATCH_MS = 5_000;

const RUNNING_PHASES = new Set<Phase>(["trading", "scanning", "analyzing", "learning"]);
const RESTING_PHASES = new Set<Phase>(["idle", "paused", "scanning"]);

const OPENED_LINE = "Forex market has opened. Resuming analysis...";

// What the loop remembers for the page's lifetime.
const memory = { greeted: false, announced: new Set<string>(), lastOpen: isMarketOpen() };

export function resetAgentLoopMemory(): void {
  memory.greeted = false;
  memory.announced.clear();
  memory.lastOpen = isMarketOpen();
}

const agent = () => useAgentStore.getState();
const mt5Connected = () => isConnected(useConnectionStore.getState().mt5Status);
const say = (type: MessageType, message: string, data?: unknown) =>
  agent().addMessage(data === undefined ? { type, message } : { type, message, data });

// bot_stop_all; its failure is reported after the caller's own line.
async function stopAllBots(): Promise<string | undefined> {
  return (await BotService.stopAll()).error;
}
function reportStopFailure(error: string | undefined): void {
  if (error !== undefined) say("error", `Stopping the bots failed: ${error}`);
}

async function stopForClosedMarket(line: string): Promise<void> {
  const error = await stopAllBots();
  agent().setAgentRunning(false);
  agent().setPhase("idle");
  say("system", line);
  reportStopFailure(error);
}

// The feed's line after a Resume: the counts and the most frequent refusal.
export function resumeLine(result: BundleStartResult): { type: MessageType; message: string } {
  if (result.failed === 0) {
    return { type: "system", message: `Resumed ${result.ok} bots in ${result.profile} mode.` };
  }
  const counts = new Map<string, number>();
  for (const { error } of result.errors) counts.set(error, (counts.get(error) ?? 0) + 1);
  let top = "";
  let most = 0;
  // A Map keeps the order texts were met in, so a tie goes to the first.
  for (const [text, n] of counts) {
    if (n > most) [top, most] = [text, n];
  }
  return {
    type: result.ok === 0 ? "error" : "warning",
    message: `Resumed ${result.ok}/${result.ok + result.failed} bots. ${result.failed} failed: ${top}`,
  };
}

export async function handleStartLearning(): Promise<void> {
  if (!RESTING_PHASES.has(agent().phase)) return;
  await triggerLearning();
}

export async function handleReanalyze(): Promise<void> {
  if (!RESTING_PHASES.has(agent().phase)) return;
  agent().setUserStopped(false);
  let profile: TradeModeProfile | null = readLastAppliedProfile();
  if (!profile) {
    profile = "conservative";
    writeLastAppliedProfile(profile);
    say("system", "No Trade Mode set — defaulting to Conservative. You can switch profiles in the Trade Mode panel.");
  }
  say("system", `Resuming ${profile} Trade Mode…`);
  agent().setPhase("scanning");
  agent().setAgentRunning(true);
  try {
    const result = await startProfileBundle(profile, useSettingsStore.getState().scalpingMode);
    if (result.failed > 0) console.error("[resume] bot_start failures:", result.errors);
    const started = result.ok > 0;
    agent().setPhase(started ? "trading" : "idle");
    agent().setAgentRunning(started);
    const line = resumeLine(result);
    say(line.type, line.message);
  } catch (reason) {
    agent().setPhase("idle");
    agent().setAgentRunning(false);
    say("error", `Failed to resume trading: ${reason instanceof Error ? reason.message : String(reason)}`);
  }
}

function stopAgent(): void {
  agent().setAgentRunning(false);
  agent().setPhase("idle");
  agent().setUserStopped(true);
}

export async function handlePauseAgent(): Promise<void> {
  const error = await stopAllBots();
  stopAgent();
  say("system", "Agent paused — open trades are still running in MT5.");
  reportStopFailure(error);
}

export type FeedLine = { type: MessageType; message: string };

// What a close of positions answered: how many closed, how many failed, and
// how many closed at the terminal, counted in `closed`, but still open in the
// trade history.
export function closeCounts(answer: unknown): { closed: number; failed: number; unrecorded: number } {
  const { closed, errors, unrecorded } = (answer ?? {}) as { closed?: unknown; errors?: unknown; unrecorded?: unknown };
  return {
    closed: typeof closed === "number" ? closed : 0,
    failed: Array.isArray(errors) ? errors.length : 0,
    unrecorded: Array.isArray(unrecorded) ? unrecorded.length : 0,
  };
}

// A close's line, followed by the closes the trade history could not take.
export function withUnrecorded(line: FeedLine, unrecorded: number): FeedLine {
  if (unrecorded === 0) return line;
  const whose = unrecorded === 1 ? "1 position's close" : `${unrecorded} positions' closes`;
  return { type: "warning", message: `${line.message} ${whose} could not be written to the trade history.` };
}

// The feed's line after Close All, from the close's answer or its error.
export function closeAllLine(answer: unknown, error: string | undefined): FeedLine {
  // Without an answer nothing is known of the positions: never "none to close".
  if (error !== undefined) return { type: "error", message: `Agent stopped. Closing positions failed: ${error}` };
  const { closed, failed, unrecorded } = closeCounts(answer);
  const line: FeedLine =
    failed > 0
      ? { type: "warning", message: `Agent stopped. Closed ${closed} positions but ${failed} failed to close.` }
      : closed > 0
        ? { type: "system", message: `Agent stopped and ${closed} positions closed.` }
        : { type: "system", message: "Agent stopped. No open positions to close." };
  return withUnrecorded(line, unrecorded);
}

export async function handleCloseAllAgent(): Promise<void> {
  const stopError = await stopAllBots();
  const close = await BotService.closeAllPositions();
  stopAgent();
  const line = closeAllLine(close.data, close.error);
  say(line.type, line.message);
  reportStopFailure(stopError);
}

// The actions the views call. Once a stop has settled, the views of trades,
// figures and bots ask again: nothing polls them while the agent is idle.
export function agentActionsFor(client: QueryClient): AgentActions {
  const refreshed = (stop: () => Promise<void>) => () => stop().finally(() => refreshAfterStop(client));
  return {
    handleStartLearning,
    handleReanalyze,
    handlePauseAgent: refreshed(handlePauseAgent),
    handleCloseAllAgent: refreshed(handleCloseAllAgent),
  };
}

// The high-impact events without a value yet that this page load has not
// announced; `announced` learns their keys (currency, name and time).
export function eventsToAnnounce(events: CalendarEvent[], announced: Set<string>): CalendarEvent[] {
  const fresh: CalendarEvent[] = [];
  for (const event of events) {
    const { actual } = event;
    if (event.impact !== "high" || !(actual === undefined || actual === null || actual === 0)) continue;
    const key = [event.currency, event.name, event.time].join("-");
    if (announced.has(key)) continue;
    announced.add(key);
    fresh.push(event);
  }
  return fresh;
}

async function runCalendar(): Promise<void> {
  const result = await CalendarService.getCalendar(6, 1, null, null);
  const data = result.data as { events?: unknown } | null;
  const events = Array.isArray(data?.events) ? (data.events as CalendarEvent[]) : [];
  agent().setCalendarEvents(events);
  agent().setCalendarError(result.error ?? null);
  if (result.error !== undefined || !useSettingsStore.getState().news.enabled) return;
  for (const { currency, name, impact, time } of eventsToAnnounce(events, memory.announced)) {
    say("news_event", `${currency} — ${name} (${String(impact).toUpperCase()} impact) at ${time}`, {
      currency,
      impact,
      name,
      time,
    });
  }
}

// How many bots a status answer reports running: a list, an object with
// `bots`, or a single bot's object.
export function runningBots(data: unknown): number {
  const list: unknown[] = Array.isArray(data)
    ? data
    : Array.isArray((data as { bots?: unknown } | null)?.bots)
      ? (data as { bots: unknown[] }).bots
      : [data];
  return list.filter((b) => (b as { running?: unknown } | null)?.running === true).length;
}

// Bots the core already runs (started before this page load, or by the
// trade-mode panel) make a resting agent a trading one, as after Resume, so
// the trader is offered Stop; nothing is started. Asked only while the agent
// rests (in one of `from`) and the market is open, and taken only if it still
// rests then.
async function followRunningBotsFrom(from: ReadonlySet<Phase>): Promise<void> {
  const resting = () => from.has(agent().phase) && isMarketOpen();
  if (!resting()) return;
  const result = await BotService.getStatus();
  if (result.error !== undefined || runningBots(result.data) === 0 || !resting()) return;
  agent().setPhase("trading");
  agent().setAgentRunning(true);
}

const IDLE = new Set<Phase>(["idle"]);
const followRunningBots = () => followRunningBotsFrom(IDLE);

// A trade-mode apply stops every bot before it starts its profile: for the bot
// watch that gap is not the bots having stopped.
const applies = { running: 0, begun: 0 };

// Runs a trade-mode apply; the bots it leaves running make the agent a trading
// one from whichever resting phase it is in by then.
export async function applyTradeMode<T>(apply: () => Promise<T>): Promise<T> {
  applies.running += 1;
  applies.begun += 1;
  try {
    return await apply();
  } finally {
    applies.running -= 1;
    void followRunningBotsFrom(RESTING_PHASES);
  }
}

async function watchBots(): Promise<void> {
  if (applies.running > 0) return;
  const begun = applies.begun;
  const result = await BotService.getStatus();
  // A failed poll says nothing about the bots: never read it as "none running";
  // nor does one that an apply's stop may have overtaken.
  if (result.error !== undefined || applies.begun !== begun) return;
  if (runningBots(result.data) === 0 && agent().isAgentRunning) {
    say("system", "All trading bots have stopped.");
    agent().setAgentRunning(false);
    agent().setPhase("scanning");
  }
}

// The calendar and the bot watch run again at their next tick; a rejection
// here (the feed or a store throwing) must not end the timer or surface as an
// unhandled rejection, and the command failures are already values above.
const retryNextTick = (work: () => Promise<void>) => () =>
  void work().catch((reason: unknown) => console.warn("[agent] loop step failed, retried at its next tick:", reason));

// Runs once, in AppRoot, after the connection watch.
export function useAgentLoop(): void {
  const queryClient = useQueryClient();
  const actions = useMemo(() => agentActionsFor(queryClient), [queryClient]);
  const connected = useConnectionStore((s) => isConnected(s.mt5Status));
  const phase = useAgentStore((s) => s.phase);
  const userStopped = useAgentStore((s) => s.userStopped);

  useEffect(() => {
    if (memory.greeted) return;
    memory.greeted = true;
    say("system", "kavrix initialized. autonomous trading desk online.");
    say("thinking", "Checking broker connection");
    void followRunningBots();
  }, []);

  useEffect(() => {
    useAgentStore.setState({ actions });
    return () => useAgentStore.setState({ actions: null });
  }, [actions]);

  // The market clock, restarted whenever the link comes or goes.
  useEffect(() => {
    const open = isMarketOpen();
    agent().setMarketClosed(!open);
    memory.lastOpen = open;
    if (!open && RUNNING_PHASES.has(agent().phase)) {
      void stopForClosedMarket("Forex market is closed. Trading stopped.");
    }
    const tick = setInterval(() => {
      const nowOpen = isMarketOpen();
      agent().setMarketClosed(!nowOpen);
      if (memory.lastOpen && !nowOpen) {
        memory.lastOpen = false;
        void stopForClosedMarket("Forex market has closed. All bots stopped.");
      } else if (!memory.lastOpen && nowOpen) {
        memory.lastOpen = true;
        if (!agent().userStopped && mt5Connected()) {
          agent().clearFeed();
          say("system", OPENED_LINE);
          void fetchPredictions();
        }
      }
    }, MARKET_TICK_MS);
    return () => clearInterval(tick);
  }, [connected]);

  const rescanning = phase === "scanning" && connected && !userStopped;
  useEffect(() => {
    if (!rescanning) return;
    const timer = setInterval(() => {
      if (agent().userStopped) return;
      say("thinking", "Re-scanning markets for new opportunities");
      void fetchPredictions().then(followRunningBots);
    }, RESCAN_MS);
    return () => clearInterval(timer);
  }, [rescanning]);

  const awaitingOpen = (phase === "idle" || phase === "paused") && connected && !userStopped;
  useEffect(() => {
    if (!awaitingOpen) return;
    const timer = setInterval(() => {
      if (agent().userStopped || !isMarketOpen()) return;
      agent().clearFeed();
      say("system", OPENED_LINE);
      void fetchPredictions();
    }, REOPEN_MS);
    return () => clearInterval(timer);
  }, [awaitingOpen]);

  useEffect(() => {
    if (!connected) return;
    const run = retryNextTick(runCalendar);
    run();
    const timer = setInterval(run, CALENDAR_MS);
    return () => clearInterval(timer);
  }, [phase, connected]);

  const trading = phase === "trading";
  useEffect(() => {
    if (!trading) return;
    const timer = setInterval(retryNextTick(watchBots), BOT_WATCH_MS);
    return () => clearInterval(timer);
  }, [trading]);
}
