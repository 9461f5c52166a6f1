import { DollarSign, Gauge, TrendingDown, TrendingUp } from "lucide-react";
import type { ReactNode } from "react";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings";

export const leverageOptions = [1, 2, 5, 10, 15, 25, 50, 75, 100];

// The two optional targets: an empty field turns them off.
const TARGETS = [
  { key: "profitTarget", label: "Profit Target", icon: TrendingUp, note: "Close all trades & stop when reached" },
  { key: "lossTarget", label: "Loss Limit", icon: TrendingDown, note: "Close all trades & stop when loss exceeds" },
] as const;

// An empty field or one that is not a number.
function fieldNumber(text: string): number | null {
  const value = Number(text);
  return text.trim() === "" || Number.isNaN(value) ? null : value;
}

function DollarField({ id, value, min, placeholder, onChange }: {
  id: string;
  value: number | null;
  min: number;
  placeholder: string;
  onChange: (text: string) => void;
}) {
  return (
    <div className="relative">
      <span className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-sm text-muted-foreground">$</span>
      <Input
        id={id}
        type="number"
        min={min}
        placeholder={placeholder}
        value={value ?? ""}
        onChange={(e) => onChange(e.target.value)}
        className="pl-7"
      />
    </div>
  );
}

function Field({ htmlFor, icon, label, children, note }: { htmlFor: string; icon: ReactNode; label: string; children: ReactNode; note?: string }) {
  return (
    <div className="space-y-1.5">
      <Label htmlFor={htmlFor} className="flex items-center gap-1.5">
        {icon}
        {label}
      </Label>
      {children}
      {note && <p className="text-[10px] text-muted-foreground">{note}</p>}
    </div>
  );
}

// The budget settings; every edit is stored at once.
export function BudgetCard() {
  const budget = useSettingsStore((s) => s.budget);
  const leverage = useSettingsStore((s) => s.leverage);
  const setBudget = useSettingsStore((s) => s.setBudget);
  const setLeverage = useSettingsStore((s) => s.setLeverage);

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-1.5 text-sm font-semibold">
        <DollarSign className="h-4 w-4 text-profit" />
        Budget
      </div>
      <Field htmlFor="budget-max" icon={null} label="Maximum Budget">
        <DollarField
          id="budget-max"
          value={budget.maxAmount}
          min={1}
          placeholder="1000"
          onChange={(text) => setBudget({ maxAmount: fieldNumber(text) ?? 0 })}
        />
      </Field>
      <div className="space-y-1.5">
        <div className="flex items-center gap-1.5 text-sm font-medium">
          <Gauge className="h-3.5 w-3.5" />
          Leverage
        </div>
        <div className="grid grid-cols-5 gap-1">
          {leverageOptions.map((x) => (
            <button
              key={x}
              type="button"
              aria-pressed={x === leverage}
              onClick={() => setLeverage(x)}
              className={cn(
                "rounded border px-1 py-1 font-mono text-[11px]",
                x === leverage ? "border-primary bg-primary/20 text-primary" : "border-border text-muted-foreground hover:bg-muted",
              )}
            >
              {`${x}x`}
            </button>
          ))}
        </div>
        {leverage > 1 && (
          <p data-testid="leverage-note" className="text-[11px] text-warning">
            {`${leverage}x leverage — lot size multiplied by ${leverage}`}
          </p>
        )}
      </div>
      {TARGETS.map(({ key, label, icon: Icon, note }) => (
        <Field key={key} htmlFor={`budget-${key}`} icon={<Icon className="h-3.5 w-3.5" />} label={label} note={note}>
          <DollarField
            id={`budget-${key}`}
            value={budget[key]}
            min={0}
            placeholder="Off"
            onChange={(text) => setBudget({ [key]: fieldNumber(text) })}
          />
        </Field>
      ))}
    </div>
  );
}
