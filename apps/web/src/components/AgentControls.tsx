import { Play, Square } from "lucide-react";
import { useState } from "react";
import { StopAgentDialog } from "@/components/StopAgentDialog";
import { isConnected } from "@/lib/connectionWatch";
import { isMarketOpen } from "@/lib/marketClock";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";

type Props = { showLabels?: boolean; className?: string };

const button =
  "inline-flex items-center gap-1.5 rounded-md border px-2.5 py-1 text-xs font-medium transition-colors disabled:opacity-50";

// Resume while the agent rests on an open market, Stop while it works.
export function AgentControls({ showLabels = true, className }: Props) {
  const actions = useAgentStore((s) => s.actions);
  const phase = useAgentStore((s) => s.phase);
  const connected = useConnectionStore((s) => isConnected(s.mt5Status));
  const [stopOpen, setStopOpen] = useState(false);
  if (!actions) return null;

  const canResume = (phase === "idle" || phase === "paused") && connected && isMarketOpen();
  const canStop = phase === "trading" || phase === "scanning" || phase === "learning";
  const label = (text: string) => showLabels && <span className="max-md:hidden">{text}</span>;

  return (
    <div className={cn("flex items-center gap-2", className)}>
      {canResume && (
        <button
          type="button"
          title="Resume trading"
          onClick={() => void actions.handleReanalyze?.()}
          className={cn(button, "border-profit/40 bg-profit/10 text-profit hover:bg-profit/20")}
        >
          <Play className="h-3.5 w-3.5" />
          {label("Resume")}
        </button>
      )}
      {canStop && (
        <button
          type="button"
          title="Stop agent"
          onClick={() => setStopOpen(true)}
          className={cn(button, "border-loss/40 bg-loss/10 text-loss hover:bg-loss/20")}
        >
          <Square className="h-3.5 w-3.5" />
          {label("Stop")}
        </button>
      )}
      <StopAgentDialog
        open={stopOpen}
        onOpenChange={setStopOpen}
        onPause={() => void actions.handlePauseAgent?.()}
        onCloseAll={() => void actions.handleCloseAllAgent?.()}
      />
    </div>
  );
}
