import { DollarSign } from "lucide-react";
import { ActiveTradesList } from "@/components/ActiveTradesList";
import { AccountCard } from "@/components/sidebar/AccountCard";
import { BudgetCard } from "@/components/sidebar/BudgetCard";
import { CollapsibleSection } from "@/components/sidebar/CollapsibleSection";
import { PerformanceCard } from "@/components/sidebar/PerformanceCard";
import { ScrollArea } from "@/components/ui/scroll-area";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings";

// The left column: account, budget, performance and the open trades.
export function LeftSidebar() {
  const budget = useSettingsStore((s) => s.budget);
  const leverage = useSettingsStore((s) => s.leverage);
  // A change of the leverage alone shows no "Saved".
  const saveKey = [budget.maxAmount, budget.profitTarget, budget.lossTarget].join("-");
  return (
    <div data-testid="left-sidebar" className="flex h-full w-[280px] flex-col border-r border-border bg-background">
      <ScrollArea className="flex min-h-0 flex-1 flex-col gap-2.5 p-3">
        <AccountCard />
        <CollapsibleSection
          title="Budget"
          icon={DollarSign}
          saveKey={saveKey}
          badge={
            <span data-testid="budget-badge" className="flex items-center gap-1.5 font-mono text-[11px]">
              <span data-testid="leverage-badge" className={cn(leverage > 1 ? "text-warning" : "text-muted-foreground")}>
                {`${leverage}x`}
              </span>
              <span>{`$${budget.maxAmount}`}</span>
            </span>
          }
        >
          <BudgetCard />
        </CollapsibleSection>
        <PerformanceCard />
        <ActiveTradesList />
      </ScrollArea>
    </div>
  );
}
