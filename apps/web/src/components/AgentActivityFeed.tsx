import {
  Activity,
  Brain,
  ChevronDown,
  ChevronRight,
  ChevronUp,
  Loader2,
  MessageSquare,
  Moon,
  Play,
  Sparkles,
  Trash2,
} from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { StopAgentDialog } from "@/components/StopAgentDialog";
import { Progress } from "@/components/ui/progress";
import { ThinkingIndicator } from "@/components/ui/thinking-indicator";
import { isMarketOpen } from "@/lib/marketClock";
import { kindOf } from "@/lib/messageTypes";
import { cn } from "@/lib/utils";
import { type ActivityMessage, useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";

const NEWEST_SHOWN = 8;
const STICK_PX = 40;

// The rows to show: everything when expanded or short; else the newest 8
// after the older lines of the kept types.
export function visibleMessages(feed: ActivityMessage[], expanded: boolean) {
  if (expanded || feed.length <= NEWEST_SHOWN) return { shown: feed, hidden: 0 };
  const older = feed.slice(0, -NEWEST_SHOWN);
  const kept = older.filter((m) => kindOf(m.type).keptWhenFolded);
  return { shown: [...kept, ...feed.slice(-NEWEST_SHOWN)], hidden: older.length - kept.length };
}

const PHASE_SENTENCES: Record<string, string> = {
  analyzing: "Analyzing market conditions...",
  learning: "AI learning in progress — training on historical data",
  scanning: "Monitoring markets for opportunities",
  trading: "Actively trading — monitoring positions",
};

const isLiveType = (type: string) => type === "thinking" || type === "analysis";

function timeOf(date: Date): string {
  return date.toLocaleTimeString("en-US", { hourCycle: "h23", hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

type TradeData = { symbol?: unknown; action?: unknown; profit?: unknown };

function TradeBadge({ data }: { data: unknown }) {
  if (typeof data !== "object" || data === null) return null;
  const { symbol, action, profit } = data as TradeData;
  if (symbol === undefined || symbol === null || action === undefined || action === null) return null;
  const buy = action === "BUY";
  const pnl = typeof profit === "number" ? profit : profit === undefined || profit === null ? undefined : Number(profit);
  return (
    <div className="mt-1 flex items-center gap-2">
      <span
        data-testid="trade-badge"
        className={cn("rounded px-1.5 py-0.5 font-mono text-[11px]", buy ? "bg-profit/15 text-profit" : "bg-loss/15 text-loss")}
      >
        {`${String(action)} ${String(symbol)}`}
      </span>
      {pnl !== undefined && (
        <span data-testid="trade-profit" className={cn("font-mono text-xs", pnl >= 0 ? "text-profit" : "text-loss")}>
          {`${pnl >= 0 ? "+" : ""}${pnl.toFixed(2)}`}
        </span>
      )}
    </div>
  );
}

function Detail({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div className="mt-1">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="inline-flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
      >
        <Chevron className="h-3 w-3" />
        {open ? "Hide details" : "Show details"}
      </button>
      {open && (
        <pre className="mt-1 whitespace-pre-wrap rounded border border-border bg-background/60 p-2 font-mono text-xs text-muted-foreground">
          {text}
        </pre>
      )}
    </div>
  );
}

type RowProps = { message: ActivityMessage; isLatest: boolean; isLive: boolean };

export function FeedMessageRow({ message, isLatest, isLive }: RowProps) {
  const style = kindOf(message.type);
  const Icon = isLive && isLiveType(message.type) ? Loader2 : style.icon;
  const liveAnalysis = isLive && message.type === "analysis";
  return (
    <div
      data-testid="feed-row"
      data-type={message.type}
      className={cn(
        "group relative flex gap-2.5 rounded-md border-l-2 px-3 py-2",
        style.border,
        style.tint,
        isLatest && "animate-slide-up",
      )}
    >
      <span className={cn("mt-0.5 flex h-6 w-6 shrink-0 items-center justify-center rounded bg-muted/50", style.accent)}>
        <Icon data-testid={Icon === Loader2 ? "live-spinner" : undefined} className={cn("h-3.5 w-3.5", Icon === Loader2 && "animate-spin")} />
      </span>
      <div className="min-w-0 flex-1">
        {message.type === "thinking" ? (
          <ThinkingIndicator text={message.message} size="sm" />
        ) : (
          <p className="text-[13px] leading-snug break-words">
            <span data-part="message">{message.message}</span>
            {liveAnalysis && <Loader2 className="ml-1.5 inline h-3 w-3 animate-spin text-primary" />}
          </p>
        )}
        {liveAnalysis && <Progress indeterminate className="mt-1.5 h-1" />}
        <TradeBadge data={message.data} />
        {message.detail && <Detail text={message.detail} />}
      </div>
      <time className="shrink-0 self-start font-mono text-[10px] text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100">
        {timeOf(message.timestamp)}
      </time>
    </div>
  );
}

function ResumeButton({ onClick }: { onClick?: () => void }) {
  return (
    <button
      type="button"
      onClick={() => void onClick?.()}
      className="inline-flex items-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:bg-primary/90"
    >
      <Play className="h-4 w-4" />
      Resume Trading
    </button>
  );
}

// The centre column's running log of the agent, with its current activity.
export function AgentActivityFeed() {
  const feed = useAgentStore((s) => s.feed);
  const phase = useAgentStore((s) => s.phase);
  const actions = useAgentStore((s) => s.actions);
  const clearFeed = useAgentStore((s) => s.clearFeed);
  const connected = useConnectionStore((s) => (s.mt5Status as { connected?: boolean } | null)?.connected === true);

  const [expanded, setExpanded] = useState(false);
  const [stopOpen, setStopOpen] = useState(false);
  const stick = useRef(true);
  const list = useRef<HTMLDivElement>(null);

  const marketOpen = isMarketOpen();
  const active = phase !== "idle" && phase !== "paused";
  const busy = phase === "analyzing" || phase === "learning";

  const { shown, hidden } = visibleMessages(feed, expanded);
  let liveId: string | undefined;
  if (active) {
    for (let i = shown.length - 1; i >= 0; i--) {
      if (isLiveType(shown[i].type)) {
        liveId = shown[i].id;
        break;
      }
    }
  }

  useLayoutEffect(() => {
    const el = list.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [feed.length]);

  const onScroll = () => {
    const el = list.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
  };

  const onClear = () => {
    clearFeed();
    stick.current = true;
  };

  return (
    <section data-testid="activity-feed" className="flex h-full min-h-0 flex-col overflow-hidden rounded-lg border border-border bg-feed">
      <header className="flex items-center gap-2.5 border-b border-border px-4 py-2.5">
        <Brain className="h-4 w-4 text-primary" />
        <div className="flex min-w-0 flex-col">
          <h2 className="text-sm font-semibold leading-tight">Agent Activity</h2>
          <p className="text-[11px] text-muted-foreground">Real-time analysis feed</p>
        </div>
        {active && (
          <span className="ml-2 inline-flex items-center gap-1.5 rounded-full bg-profit/10 px-2 py-0.5 text-[10px] font-semibold tracking-wide text-profit">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-profit" />
            {phase.toUpperCase()}
          </span>
        )}
        {feed.length > 0 && (
          <button
            type="button"
            title="Clear agent activity"
            onClick={onClear}
            className="ml-auto inline-flex items-center gap-1 rounded px-2 py-1 text-xs text-muted-foreground hover:bg-muted hover:text-foreground"
          >
            <Trash2 className="h-3.5 w-3.5" />
            <span className="max-md:hidden">Clear</span>
          </button>
        )}
      </header>

      <div className="relative min-h-0 flex-1">
        <div ref={list} data-testid="feed-list" onScroll={onScroll} className="thin-scrollbar absolute inset-0 overflow-y-auto px-3 py-3">
          {feed.length === 0 ? (
            <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
              <div className="relative">
                <img src="/logo-mark.svg" alt="" className="h-12 w-12" />
                <Sparkles className="absolute -right-2 -top-2 h-4 w-4 text-primary" />
              </div>
              <h3 className="text-lg font-semibold">kavrix</h3>
              <p className="text-sm text-muted-foreground">Connect your broker to begin.</p>
              {connected && actions && marketOpen ? (
                <ResumeButton onClick={actions.handleReanalyze} />
              ) : connected && actions ? (
                <span className="inline-flex items-center gap-2 rounded-full bg-muted px-3 py-1 text-xs text-muted-foreground">
                  <Moon className="h-3.5 w-3.5" />
                  Market closed — agent will start when it reopens
                </span>
              ) : (
                <span className="inline-flex items-center gap-2 rounded-full bg-muted px-3 py-1 text-xs text-muted-foreground">
                  <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-warning" />
                  Connect MT5 to start...
                </span>
              )}
            </div>
          ) : (
            <div className="flex flex-col gap-1.5">
              {hidden > 0 && (
                <button
                  type="button"
                  onClick={() => setExpanded(true)}
                  className="flex w-full items-center justify-center gap-1.5 rounded-md border border-dashed border-border py-1.5 text-xs text-muted-foreground hover:bg-muted/50"
                >
                  <ChevronUp className="h-3.5 w-3.5" />
                  <MessageSquare className="h-3.5 w-3.5" />
                  {`Show ${hidden} older messages`}
                </button>
              )}
              {shown.map((m, i) => (
                <FeedMessageRow key={m.id} message={m} isLatest={i === shown.length - 1} isLive={m.id === liveId} />
              ))}
              {phase === "idle" && connected && actions && (
                <div data-testid="feed-closing" className="mt-2 flex flex-col items-center gap-2 rounded-lg border border-border p-4 text-center">
                  {marketOpen ? (
                    <>
                      <p className="text-sm">What would you like to do?</p>
                      <ResumeButton onClick={actions.handleReanalyze} />
                    </>
                  ) : (
                    <p className="inline-flex items-center gap-2 text-sm text-muted-foreground">
                      <Moon className="h-4 w-4" />
                      Market is closed. Agent will resume when the market reopens.
                    </p>
                  )}
                </div>
              )}
            </div>
          )}
        </div>
        {!active && (
          <div className="pointer-events-none absolute inset-x-0 bottom-0 h-8 bg-gradient-to-b from-transparent to-feed" />
        )}
      </div>

      {active && (
        <footer className={cn("border-t", busy ? "border-primary/40" : "border-border")}>
          <div className="flex items-center gap-2.5 px-4 py-2">
            {busy ? (
              <span className="relative flex h-4 w-4 items-center justify-center">
                <span className="absolute inset-0 animate-ping rounded-full bg-primary/30" />
                <Loader2 className="h-4 w-4 animate-spin text-primary" />
              </span>
            ) : (
              <Activity className="h-4 w-4 animate-pulse text-profit" />
            )}
            <span className="text-xs text-muted-foreground">{PHASE_SENTENCES[phase] ?? ""}</span>
            <span className="ml-auto flex items-center gap-2">
              {actions && (phase === "scanning" || phase === "trading" || phase === "learning") && (
                <button
                  type="button"
                  onClick={() => setStopOpen(true)}
                  className="rounded border border-loss/40 px-2 py-0.5 text-xs text-loss hover:bg-loss/10"
                >
                  Stop
                </button>
              )}
              <span className={cn("h-2 w-2 rounded-full", busy ? "animate-pulse bg-primary" : "bg-profit")} />
            </span>
          </div>
          {busy && <Progress indeterminate className="h-0.5 rounded-none" />}
        </footer>
      )}

      <StopAgentDialog
        open={stopOpen}
        onOpenChange={setStopOpen}
        onPause={() => void actions?.handlePauseAgent?.()}
        onCloseAll={() => void actions?.handleCloseAllAgent?.()}
      />
    </section>
  );
}
