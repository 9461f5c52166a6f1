// The ten kinds of activity line: how each looks in the feed, whether the
// store keeps 50 of them (important) or only the last 2, and whether the
// folded feed still shows the older ones.

import {
  Brain,
  CircleCheck,
  CircleX,
  Info,
  Newspaper,
  TrendingUp,
  TriangleAlert,
  User,
  Zap,
  type LucideIcon,
} from "lucide-react";

export type MessageType =
  | "thinking"
  | "analysis"
  | "prediction"
  | "trade_signal"
  | "trade_executed"
  | "warning"
  | "error"
  | "system"
  | "user_action"
  | "news_event";

export type MessageKind = {
  icon: LucideIcon;
  // Accent colour, left border and background tint.
  accent: string;
  border: string;
  tint: string;
  important: boolean;
  keptWhenFolded: boolean;
};

export const MESSAGE_TYPES: Record<MessageType, MessageKind> = {
  thinking: { icon: Brain, accent: "text-primary/60", border: "border-l-primary/20", tint: "", important: false, keptWhenFolded: false },
  analysis: { icon: TrendingUp, accent: "text-primary", border: "border-l-primary/40", tint: "bg-primary/[0.03]", important: false, keptWhenFolded: false },
  prediction: { icon: Zap, accent: "text-profit", border: "border-l-profit/50", tint: "bg-profit/[0.04]", important: true, keptWhenFolded: true },
  trade_signal: { icon: TrendingUp, accent: "text-warning", border: "border-l-warning/50", tint: "bg-warning/[0.04]", important: true, keptWhenFolded: true },
  trade_executed: { icon: CircleCheck, accent: "text-profit", border: "border-l-profit/50", tint: "bg-profit/[0.04]", important: true, keptWhenFolded: true },
  warning: { icon: TriangleAlert, accent: "text-warning", border: "border-l-warning/40", tint: "bg-warning/[0.03]", important: false, keptWhenFolded: true },
  error: { icon: CircleX, accent: "text-loss", border: "border-l-loss/50", tint: "bg-loss/[0.04]", important: true, keptWhenFolded: true },
  system: { icon: Info, accent: "text-muted-foreground/70", border: "border-l-muted-foreground/15", tint: "", important: false, keptWhenFolded: false },
  user_action: { icon: User, accent: "text-accent-cyan", border: "border-l-accent-cyan/40", tint: "bg-accent-cyan/[0.03]", important: true, keptWhenFolded: false },
  news_event: { icon: Newspaper, accent: "text-orange-400", border: "border-l-orange-400/50", tint: "bg-orange-400/[0.04]", important: true, keptWhenFolded: true },
};

// A line of a type outside the table (none is written today) looks like a
// system line and is kept like the unimportant ones.
export const kindOf = (type: string): MessageKind => MESSAGE_TYPES[type as MessageType] ?? MESSAGE_TYPES.system;
