import { CirclePause, OctagonX } from "lucide-react";
import type { ReactNode } from "react";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";

type Props = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onPause: () => void;
  onCloseAll: () => void;
};

function Choice(props: { icon: ReactNode; title: string; text: string; tone: string; onChoose: () => void }) {
  return (
    <button
      type="button"
      onClick={props.onChoose}
      className={cn(
        "flex w-full items-start gap-3 rounded-lg border p-4 text-left transition-colors hover:bg-muted/60",
        props.tone,
      )}
    >
      <span className="mt-0.5 shrink-0">{props.icon}</span>
      <span className="flex flex-col gap-1">
        <span className="font-semibold">{props.title}</span>
        <span className="text-sm text-muted-foreground">{props.text}</span>
      </span>
    </button>
  );
}

// How to stop the agent: keep the open trades, or close them all. The
// backdrop closes it without a choice.
export function StopAgentDialog({ open, onOpenChange, onPause, onCloseAll }: Props) {
  const choose = (action: () => void) => () => {
    onOpenChange(false);
    action();
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>Stop Agent</DialogTitle>
          <DialogDescription>Choose how to stop kavrix.</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-3">
          <Choice
            icon={<CirclePause className="h-5 w-5 text-warning" />}
            title="Pause Agent"
            text="Stop the bot but keep open trades running in MT5. You can resume later."
            tone="border-warning/40"
            onChoose={choose(onPause)}
          />
          <Choice
            icon={<OctagonX className="h-5 w-5 text-loss" />}
            title="Close All Trades"
            text="Stop the bot AND close all open positions immediately."
            tone="border-loss/40"
            onChoose={choose(onCloseAll)}
          />
        </div>
      </DialogContent>
    </Dialog>
  );
}
