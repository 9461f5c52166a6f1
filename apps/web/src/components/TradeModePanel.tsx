import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Layers, ShieldCheck, Sparkles, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { BotService, TradesService } from "@/api/services";
import { AgentControls } from "@/components/AgentControls";
import { CommandError } from "@/components/ui/command-error";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { type FeedLine, applyTradeMode, closeCounts, withUnrecorded } from "@/hooks/useAgentLoop";
import {
  type BundleDiff,
  activeProfile,
  bundleDiff,
  flattenLine,
  profileMatch,
  profileTitle,
  runningSet,
  switchSummary,
} from "@/lib/bundleDiff";
import {
  type BundleStartResult,
  type TradeModeProfile,
  profileCells,
  readLastAppliedProfile,
  startProfileBundle,
  writeLastAppliedProfile,
} from "@/lib/tradeModes";
import type { MessageType } from "@/lib/messageTypes";
import { BOT_STATUS_PREFIX, botStatusListQuery } from "@/lib/queries";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { useSettingsStore } from "@/stores/settings";

const STATUS_POLL_MS = 5000;

type Accent = "emerald" | "fuchsia";

const ACCENTS: Record<Accent, { text: string; border: string; glow: string; hover: string; box: string }> = {
  emerald: {
    text: "text-emerald-400",
    border: "border-emerald-400/60",
    glow: "bg-gradient-to-br from-emerald-400/15 to-transparent shadow-[0_0_24px_-6px] shadow-emerald-400/50",
    hover: "hover:border-emerald-400/60 hover:shadow-[0_0_24px_-6px] hover:shadow-emerald-400/50",
    box: "bg-emerald-400/15",
  },
  fuchsia: {
    text: "text-fuchsia-400",
    border: "border-fuchsia-400/60",
    glow: "bg-gradient-to-br from-fuchsia-400/15 to-transparent shadow-[0_0_24px_-6px] shadow-fuchsia-400/50",
    hover: "hover:border-fuchsia-400/60 hover:shadow-[0_0_24px_-6px] hover:shadow-fuchsia-400/50",
    box: "bg-fuchsia-400/15",
  },
};

type ModeCardProps = {
  active: boolean;
  live: boolean;
  disabled: boolean;
  onClick: () => void;
  icon: LucideIcon;
  accent: Accent;
  title: string;
  status?: string;
};

function ModeCard({ active, live, disabled, onClick, icon: Icon, accent, title, status }: ModeCardProps) {
  const a = ACCENTS[accent];
  return (
    <button
      type="button"
      data-testid={`mode-card-${title.toLowerCase()}`}
      data-active={active}
      data-live={live}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "relative w-full overflow-hidden rounded-lg border p-3 text-left transition-all duration-300 disabled:cursor-wait",
        active ? cn("scale-[1.015]", a.border, a.glow) : cn("border-border", !disabled && "hover:-translate-y-0.5 hover:scale-[1.015]", !disabled && a.hover),
      )}
    >
      {live && (
        <span
          aria-hidden="true"
          className="pointer-events-none absolute inset-0 animate-shimmer bg-gradient-to-r from-transparent via-white/5 to-transparent"
        />
      )}
      <span className="relative flex items-center gap-2">
        <span className={cn("rounded-md p-1.5", a.box, a.text, live && "animate-float")}>
          <Icon className="h-4 w-4" />
        </span>
        <span className="text-sm font-semibold">{title}</span>
        {live && (
          <span className={cn("ml-auto inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-medium", a.box, a.text)}>
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-current" />
            Active
          </span>
        )}
      </span>
      {status && (
        <span
          data-testid="mode-status"
          className={cn("relative mt-1.5 block text-xs", active ? a.text : "text-muted-foreground")}
        >
          {status}
        </span>
      )}
    </button>
  );
}

type ApplyInput = { profile: TradeModeProfile; closeDroppedSymbols: string[] };
type SwitchState = { profile: TradeModeProfile; diff: BundleDiff; openTrades: unknown[] };

const say = (type: MessageType, message: string) => useAgentStore.getState().addMessage({ type, message });

// The feed's line for the close of a dropped symbol's positions, from the
// close's answer or its error; none when the symbol had no position to close.
export function droppedCloseLine(symbol: string, answer: unknown, error: string | undefined): FeedLine | null {
  if (error !== undefined) return { type: "error", message: `Closing positions on ${symbol} failed: ${error}` };
  const { closed, failed, unrecorded } = closeCounts(answer);
  if (closed === 0 && failed === 0 && unrecorded === 0) return null;
  const line: FeedLine =
    failed > 0
      ? { type: "warning", message: `Closed ${closed} positions on ${symbol} but ${failed} failed to close.` }
      : { type: "system", message: `Closed ${closed} positions on ${symbol}.` };
  return withUnrecorded(line, unrecorded);
}

// Stops every bot, flattens the dropped symbols and starts the profile. The
// failures of the stop and the closes do not hold the start back, but the
// user hears of them.
async function applyProfile({ profile, closeDroppedSymbols }: ApplyInput): Promise<BundleStartResult> {
  useAgentStore.getState().setUserStopped(true);
  const stop = await BotService.stopAll();
  if (stop.error !== undefined) say("error", `Stopping the bots failed: ${stop.error}`);
  for (const symbol of closeDroppedSymbols) {
    const close = await BotService.closeAllPositions(symbol);
    const line = droppedCloseLine(symbol, close.data, close.error);
    if (line) say(line.type, line.message);
  }
  return startProfileBundle(profile, useSettingsStore.getState().scalpingMode);
}

const symbolOf = (trade: unknown) => (trade as { symbol?: unknown } | null)?.symbol;
// How many symbols the positions stand on.
const symbolCount = (trades: unknown[]) => new Set(trades.map(symbolOf)).size;

const PROFILES: { profile: TradeModeProfile; icon: LucideIcon; accent: Accent }[] = [
  { profile: "conservative", icon: ShieldCheck, accent: "emerald" },
  { profile: "standard", icon: Layers, accent: "fuchsia" },
];

export function TradeModePanel() {
  const queryClient = useQueryClient();
  const scalpingMode = useSettingsStore((s) => s.scalpingMode);
  const [pendingProfile, setPendingProfile] = useState<TradeModeProfile | null>(null);
  const [lastProfile, setLastProfile] = useState<TradeModeProfile | null>(readLastAppliedProfile);
  const [switching, setSwitching] = useState<SwitchState | null>(null);

  const status = useQuery({ ...botStatusListQuery, refetchInterval: STATUS_POLL_MS });
  const running = runningSet(status.data?.data);

  const apply = useMutation({
    // A resting agent whose bots run once the apply is over trades.
    mutationFn: (input: ApplyInput) => applyTradeMode(() => applyProfile(input)),
    onSettled: () => {
      setPendingProfile(null);
      void queryClient.invalidateQueries({ queryKey: [BOT_STATUS_PREFIX] });
    },
  });
  // A second apply's stop would cut into the bundle the first is starting.
  const busy = pendingProfile !== null || apply.isPending;

  const start = (profile: TradeModeProfile, closeDroppedSymbols: string[]) => {
    setPendingProfile(profile);
    setLastProfile(profile);
    writeLastAppliedProfile(profile);
    apply.mutate({ profile, closeDroppedSymbols });
  };

  const choose = async (profile: TradeModeProfile) => {
    if (busy) return;
    const diff = bundleDiff(running, profileCells(profile, scalpingMode));
    if (diff.dropped.length === 0) {
      start(profile, []);
      return;
    }
    const open = await TradesService.getOpen();
    const symbols = new Set(diff.droppedSymbols);
    const openTrades = open.data.filter((t) => symbols.has(symbolOf(t) as string));
    setSwitching({ profile, diff, openTrades });
  };

  const active = activeProfile(pendingProfile, lastProfile, scalpingMode, running);
  const last = apply.isSuccess && !pendingProfile ? apply.data : undefined;

  const statusLine = (profile: TradeModeProfile): string | undefined => {
    if (pendingProfile === profile) return `starting ${profileCells(profile, scalpingMode).length}…`;
    const { matched, total } = profileMatch(profile, scalpingMode, running);
    if (matched === 0) return undefined;
    if (last && last.profile === profile) {
      const tried = last.ok + last.failed;
      return last.failed === 0 ? `${last.ok}/${tried} started` : `${last.ok}/${tried} started, ${last.failed} failed`;
    }
    return `${matched}/${total} running`;
  };

  const close = () => setSwitching(null);
  const pick = (symbols: string[]) => () => {
    const target = switching!;
    close();
    start(target.profile, symbols);
  };

  return (
    <section data-testid="trade-mode-panel" className="rounded-lg border border-border bg-card p-3">
      <header className="mb-2 flex items-center justify-between gap-2">
        <h2 className="inline-flex items-center gap-1.5 text-xs font-semibold uppercase tracking-wider text-muted-foreground">
          <Sparkles className="h-3.5 w-3.5" />
          Trade Mode
        </h2>
        <AgentControls />
      </header>
      <div className="grid grid-cols-1 gap-2 md:grid-cols-2">
        {PROFILES.map(({ profile, icon, accent }) => (
          <ModeCard
            key={profile}
            active={active === profile}
            live={pendingProfile === profile || profileMatch(profile, scalpingMode, running).matched > 0}
            disabled={busy}
            onClick={() => void choose(profile)}
            icon={icon}
            accent={accent}
            title={profileTitle(profile)}
            status={statusLine(profile)}
          />
        ))}
      </div>
      <CommandError error={status.data?.error} className="mt-2" />
      <Dialog open={switching !== null} onOpenChange={(open) => !open && close()}>
        {switching && (
          <DialogContent className="max-w-md">
            <DialogHeader>
              <DialogTitle>{`Switching to ${profileTitle(switching.profile)}`}</DialogTitle>
              <DialogDescription>
                {switchSummary(switching.diff.dropped.length, switching.openTrades.length, symbolCount(switching.openTrades))}
              </DialogDescription>
            </DialogHeader>
            <div className="flex flex-col gap-3">
              <SwitchChoice
                title="Close all open positions now"
                text={flattenLine(switching.diff.droppedSymbols)}
                tone="border-loss/40"
                onChoose={pick(switching.diff.droppedSymbols)}
              />
              <SwitchChoice
                title="Keep them open"
                text="Bots stop, but positions stay running with their existing SL/TP. Close them manually whenever you want."
                tone="border-primary/40"
                onChoose={pick([])}
              />
              <button
                type="button"
                onClick={close}
                className="self-end rounded-md px-3 py-1.5 text-sm text-muted-foreground hover:bg-muted hover:text-foreground"
              >
                Cancel
              </button>
            </div>
          </DialogContent>
        )}
      </Dialog>
    </section>
  );
}

function SwitchChoice(props: { title: string; text: string; tone: string; onChoose: () => void }) {
  return (
    <button
      type="button"
      onClick={props.onChoose}
      className={cn("flex w-full flex-col gap-1 rounded-lg border p-4 text-left transition-colors hover:bg-muted/60", props.tone)}
    >
      <span className="font-semibold">{props.title}</span>
      <span className="text-sm text-muted-foreground">{props.text}</span>
    </button>
  );
}
