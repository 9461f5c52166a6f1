import { Activity, X } from "lucide-react";
import { type ReactNode, useState } from "react";
import { AgentActivityFeed } from "@/components/AgentActivityFeed";
import { CommissionCard } from "@/components/CommissionCard";
import { HeaderBar } from "@/components/HeaderBar";
import { LeftSidebar } from "@/components/LeftSidebar";
import { LiveTradingStatus } from "@/components/LiveTradingStatus";
import { MarketClosedScreen } from "@/components/MarketClosedScreen";
import { NewsPanel } from "@/components/NewsPanel";
import { TradeModePanel } from "@/components/TradeModePanel";
import { LiveChartPanel } from "@/components/LiveChartPanel";
import { ScrollArea } from "@/components/ui/scroll-area";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";

function Glows() {
  return (
    <div aria-hidden="true" className="pointer-events-none fixed inset-0 -z-10 overflow-hidden">
      <div className="absolute -left-40 -top-40 h-[480px] w-[480px] rounded-full bg-primary/10 blur-[120px]" />
      <div className="absolute -right-32 top-1/3 h-[420px] w-[420px] rounded-full bg-accent-cyan/10 blur-[120px]" />
      <div className="absolute -bottom-48 left-1/3 h-[520px] w-[520px] rounded-full bg-learning/10 blur-[140px]" />
    </div>
  );
}

type ColumnProps = { side: "left" | "right"; open: boolean; onClose: () => void; children: ReactNode };

// A side column: beside the centre from 1024 px up; below that it floats
// over the centre with a backdrop of its own, and takes no input while closed.
function SideColumn({ side, open, onClose, children }: ColumnProps) {
  return (
    <>
      {open && (
        <div
          data-testid={`${side}-backdrop`}
          aria-hidden="true"
          onClick={onClose}
          className="fixed inset-0 z-30 bg-black/50 backdrop-blur-sm lg:hidden"
        />
      )}
      <aside
        data-testid={`${side}-column`}
        data-open={open}
        className={cn(
          "shrink-0 overflow-hidden transition-[width,opacity] duration-300 ease-in-out",
          side === "left" ? "w-[280px]" : "w-[320px]",
          !open && "w-0 opacity-0",
          "max-lg:fixed max-lg:top-14 max-lg:bottom-14 max-lg:z-40 max-lg:shadow-2xl",
          side === "left" ? "max-lg:left-0" : "max-lg:right-0",
          !open && "max-lg:pointer-events-none",
        )}
      >
        {children}
      </aside>
    </>
  );
}

// The one screen: header, three columns, the centre chosen by the market.
export function DeskLayout() {
  const marketClosed = useAgentStore((s) => s.marketClosed);
  const [leftOpen, setLeftOpen] = useState(true);
  const [rightOpen, setRightOpen] = useState(true);

  return (
    <div className="relative isolate flex h-screen flex-col overflow-hidden">
      <Glows />
      <HeaderBar onToggleLeftSidebar={() => setLeftOpen((v) => !v)} onToggleRightSidebar={() => setRightOpen((v) => !v)} />

      <div className="relative flex min-h-0 flex-1">
        <SideColumn side="left" open={leftOpen} onClose={() => setLeftOpen(false)}>
          <LeftSidebar />
        </SideColumn>

        <main className="flex min-w-0 flex-1 flex-col">
          <div role="tablist" className="flex shrink-0 items-center gap-1 border-b border-border px-3">
            <button
              type="button"
              role="tab"
              aria-selected="true"
              className="inline-flex items-center gap-1.5 border-b-2 border-primary px-3 py-2 text-sm font-medium text-primary"
            >
              <Activity className="h-4 w-4" />
              Live Trading
            </button>
          </div>
          {marketClosed ? (
            <div className="min-h-0 flex-1 overflow-y-auto">
              <MarketClosedScreen />
            </div>
          ) : (
            <ScrollArea data-testid="centre-scroll" className="flex min-h-0 flex-1 flex-col gap-2 p-2">
              <TradeModePanel />
              <LiveChartPanel />
              <LiveTradingStatus />
              <div className="relative min-h-[400px] flex-1">
                <div className="absolute inset-0">
                  <AgentActivityFeed />
                </div>
              </div>
            </ScrollArea>
          )}
        </main>

        <SideColumn side="right" open={rightOpen} onClose={() => setRightOpen(false)}>
          <div className="flex h-full w-[320px] flex-col border-l border-border bg-background">
            <div className="flex justify-end p-1 lg:hidden">
              <button
                type="button"
                aria-label="Close panel"
                onClick={() => setRightOpen(false)}
                className="rounded p-1.5 text-muted-foreground hover:bg-muted hover:text-foreground"
              >
                <X className="h-4 w-4" />
              </button>
            </div>
            <ScrollArea className="flex min-h-0 flex-1 flex-col gap-3 p-3">
              <NewsPanel />
              <CommissionCard />
            </ScrollArea>
          </div>
        </SideColumn>
      </div>
    </div>
  );
}
