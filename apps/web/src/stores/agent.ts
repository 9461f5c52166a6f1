import { create } from "zustand";
import { kindOf, type MessageType } from "@/lib/messageTypes";
import { writeItem } from "@/lib/storage";

export type Phase = "idle" | "scanning" | "analyzing" | "learning" | "trading" | "paused";

export type ActivityMessage = {
  id: string;
  timestamp: Date;
  type: MessageType;
  message: string;
  data?: unknown;
  detail?: string;
};
export type NewActivityMessage = Omit<ActivityMessage, "id" | "timestamp">;

// Registered by the agent loop.
export type AgentActions = {
  handleStartLearning?: () => void | Promise<void>;
  handleReanalyze?: () => void | Promise<void>;
  handlePauseAgent?: () => void | Promise<void>;
  handleCloseAllAgent?: () => void | Promise<void>;
} & Record<string, unknown>;

const MAX_IMPORTANT = 50;
const MAX_OTHER = 2;

let nextId = 1;

const idNumber = (m: ActivityMessage) => Number(m.id.slice(4));

// Keeps the newest 50 important messages and the last 2 others; warnings go
// once a trade signal or execution is in the feed.
export function pruneFeed(feed: ActivityMessage[]): ActivityMessage[] {
  const hasTrade = feed.some((m) => m.type === "trade_signal" || m.type === "trade_executed");
  const rest = hasTrade ? feed.filter((m) => m.type !== "warning") : feed;
  const important = rest.filter((m) => kindOf(m.type).important).slice(-MAX_IMPORTANT);
  const others = rest.filter((m) => !kindOf(m.type).important).slice(-MAX_OTHER);
  return [...important, ...others].sort((a, b) => idNumber(a) - idNumber(b));
}

// One calendar entry as get_calendar_events answers it.
export type CalendarEvent = {
  time?: string;
  currency?: string;
  name?: string;
  impact?: string;
  actual?: number | null;
  forecast?: number | null;
};

// The prediction service answers none in this build; a report's entries pass through unread.
export type Prediction = Record<string, unknown>;

export type AgentState = {
  phase: Phase;
  feed: ActivityMessage[];
  predictions: Prediction[];
  predictionReport: unknown;
  analysisProgress: unknown;
  isAgentRunning: boolean;
  userStopped: boolean;
  marketClosed: boolean;
  calendarEvents: CalendarEvent[];
  // The last calendar run's failure, cleared by the next success.
  calendarError: string | null;
  actions: AgentActions | null;
  setPhase: (phase: Phase) => void;
  setMarketClosed: (closed: boolean) => void;
  setPredictions: (predictions: Prediction[]) => void;
  setPredictionReport: (report: unknown) => void;
  setAnalysisProgress: (progress: unknown) => void;
  setAgentRunning: (running: boolean) => void;
  setUserStopped: (stopped: boolean) => void;
  setCalendarEvents: (events: CalendarEvent[]) => void;
  setCalendarError: (error: string | null) => void;
  addMessage: (message: NewActivityMessage) => void;
  replaceLastMessage: (message: NewActivityMessage) => void;
  clearFeed: () => void;
};

export const useAgentStore = create<AgentState>()((set) => ({
  phase: "idle",
  feed: [],
  predictions: [],
  predictionReport: null,
  analysisProgress: null,
  isAgentRunning: false,
  userStopped: true,
  marketClosed: false,
  calendarEvents: [],
  calendarError: null,
  actions: null,
  setPhase: (phase) => set({ phase }),
  setMarketClosed: (marketClosed) => set({ marketClosed }),
  setPredictions: (predictions) => set({ predictions }),
  setPredictionReport: (predictionReport) => {
    const predictions = (predictionReport as { predictions?: Prediction[] } | null)?.predictions;
    set({ predictionReport, predictions: Array.isArray(predictions) ? predictions : [] });
  },
  setAnalysisProgress: (analysisProgress) => set({ analysisProgress }),
  setAgentRunning: (isAgentRunning) => set({ isAgentRunning }),
  setUserStopped: (userStopped) => {
    writeItem("qz_userStopped", String(userStopped));
    set({ userStopped });
  },
  setCalendarEvents: (calendarEvents) => set({ calendarEvents }),
  setCalendarError: (calendarError) => set({ calendarError }),
  addMessage: (message) =>
    set((s) => ({
      feed: pruneFeed([...s.feed, { ...message, id: `msg-${nextId++}`, timestamp: new Date() }]),
    })),
  replaceLastMessage: (message) =>
    set((s) => {
      if (s.feed.length === 0) return s;
      const last = s.feed[s.feed.length - 1];
      return { feed: [...s.feed.slice(0, -1), { ...message, id: last.id, timestamp: new Date() }] };
    }),
  clearFeed: () => set({ feed: [] }),
}));
