import { ChevronLeft, ChevronRight, CircleCheck, Loader2, RefreshCw, X } from "lucide-react";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Progress } from "@/components/ui/progress";
import { isConnected } from "@/lib/connectionWatch";
import { cn } from "@/lib/utils";
import { useConnectionStore } from "@/stores/connection";
import { WIZARD_STEPS } from "./steps";
import { testConnection } from "./testConnection";

const COUNT = WIZARD_STEPS.length;

function ConnectionButton() {
  const isConnecting = useConnectionStore((s) => s.isConnecting);
  const connected = useConnectionStore((s) => isConnected(s.mt5Status));
  return (
    <button
      type="button"
      disabled={isConnecting}
      onClick={() => void testConnection()}
      className={cn(
        "inline-flex items-center gap-2 rounded-md px-4 py-2 text-sm font-medium disabled:cursor-not-allowed disabled:opacity-70",
        connected ? "bg-profit/15 text-profit" : "bg-primary text-primary-foreground hover:bg-primary/90",
      )}
    >
      {isConnecting ? (
        <>
          <Loader2 className="h-4 w-4 animate-spin" />
          Connecting...
        </>
      ) : connected ? (
        <>
          <CircleCheck className="h-4 w-4" />
          Connected!
        </>
      ) : (
        <>
          <RefreshCw className="h-4 w-4" />
          Test Connection
        </>
      )}
    </button>
  );
}

// The six-step guide from installing MetaTrader 5 to a working link.
export function SetupWizard() {
  const open = useConnectionStore((s) => s.wizardOpen);
  const step = useConnectionStore((s) => Math.min(Math.max(s.wizardStep, 0), COUNT - 1));
  const { setWizardOpen, setWizardStep, nextWizardStep } = useConnectionStore.getState();

  const current = WIZARD_STEPS[step];
  const Icon = current.icon;
  const percent = Math.round(((step + 1) / COUNT) * 100);

  return (
    <Dialog open={open} onOpenChange={setWizardOpen}>
      <DialogContent data-testid="setup-wizard" className="relative max-h-[90vh] p-5">
        <button
          type="button"
          aria-label="Close"
          onClick={() => setWizardOpen(false)}
          className="absolute right-3 top-3 rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
        >
          <X className="h-4 w-4" />
        </button>
        <h2 className="pr-8 text-lg font-semibold">MT5 Connection Setup</h2>
        <p className="text-sm text-muted-foreground">Follow these {COUNT} steps to connect your MetaTrader 5 terminal</p>

        <div className="mt-4 flex items-center justify-between text-xs text-muted-foreground">
          <span data-testid="wizard-step">{`Step ${step + 1} of ${COUNT}`}</span>
          <span data-testid="wizard-percent">{`${percent}%`}</span>
        </div>
        <Progress value={percent} className="mt-1.5" />

        <div role="tablist" className="thin-scrollbar mt-3 flex gap-1 overflow-x-auto pb-1">
          {WIZARD_STEPS.map((s, i) => {
            const TabIcon = i < step ? CircleCheck : s.icon;
            return (
              <button
                key={s.title}
                type="button"
                role="tab"
                aria-selected={i === step}
                title={s.title}
                onClick={() => setWizardStep(i)}
                className={cn(
                  "inline-flex shrink-0 items-center gap-1.5 rounded-md px-2.5 py-1.5 text-xs whitespace-nowrap",
                  i === step && "bg-primary/15 font-medium text-primary",
                  i < step && "text-profit",
                  i > step && "text-muted-foreground opacity-60 hover:opacity-100",
                )}
              >
                <TabIcon className="h-3.5 w-3.5" />
                <span className="max-sm:hidden">{s.title}</span>
                <span className="sm:hidden">{i + 1}</span>
              </button>
            );
          })}
        </div>

        <div className="mt-4 flex items-center gap-3">
          <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-primary/15 text-primary">
            <Icon className="h-5 w-5" />
          </span>
          <h3 className="text-base font-semibold">{current.title}</h3>
        </div>
        <div key={step} className="mt-3">
          {current.content()}
        </div>

        <div className="mt-5 flex items-center gap-2">
          {step > 0 && (
            <button
              type="button"
              onClick={() => setWizardStep(step - 1)}
              className="inline-flex items-center gap-1 rounded-md border border-border px-3 py-2 text-sm hover:bg-muted"
            >
              <ChevronLeft className="h-4 w-4" />
              Back
            </button>
          )}
          <span className="ml-auto">
            {step < COUNT - 1 ? (
              <button
                type="button"
                onClick={nextWizardStep}
                className="inline-flex items-center gap-1 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:bg-primary/90"
              >
                Next Step
                <ChevronRight className="h-4 w-4" />
              </button>
            ) : (
              <ConnectionButton />
            )}
          </span>
        </div>
      </DialogContent>
    </Dialog>
  );
}
