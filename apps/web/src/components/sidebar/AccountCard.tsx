import { useQuery } from "@tanstack/react-query";
import { Loader2, RefreshCw, Settings, Wifi, WifiOff } from "lucide-react";
import { CommandError } from "@/components/ui/command-error";
import { isNumber, localeNumber } from "@/lib/format";
import { mt5AccountQuery, mt5StatusQuery, shownBalance } from "@/lib/queries";
import { cn } from "@/lib/utils";
import { useConnectionStore } from "@/stores/connection";

type Status = { connected?: unknown; account?: unknown; balance?: unknown; equity?: unknown } | null;

function Figure({ label, value }: { label: string; value: unknown }) {
  if (!isNumber(value)) return null;
  return (
    <div data-testid={`figure-${label.toLowerCase()}`} className="flex-1 rounded-md bg-muted/50 px-2 py-1.5">
      <div className="text-[10px] uppercase text-muted-foreground">{label}</div>
      <div className="font-mono text-sm">{`$${localeNumber(value)}`}</div>
    </div>
  );
}

// The MT5 link and the account's figures; reconnection and setup while it is down.
// The balance follows the account as the terminal reports it, polled here.
export function AccountCard() {
  const status = useConnectionStore((s) => s.mt5Status) as Status;
  const connecting = useConnectionStore((s) => s.isConnecting);
  const connectionError = useConnectionStore((s) => s.connectionError);
  const triggerReconnect = useConnectionStore((s) => s.triggerReconnect);
  const setWizardOpen = useConnectionStore((s) => s.setWizardOpen);
  // The connection watch polls this key; here only its last answer's error is read.
  const poll = useQuery(mt5StatusQuery);
  const connected = status?.connected === true;
  const account = useQuery(mt5AccountQuery(connected));

  const title = connecting ? "Reconnecting..." : connected ? "MT5 Connected" : "Disconnected";
  const tone = connecting ? "text-warning" : connected ? "text-profit" : "text-loss";

  return (
    <div
      data-testid="account-card"
      className={cn(
        "rounded-lg border bg-card p-3 shadow-[0_0_20px_-8px]",
        connected ? "border-profit/40 shadow-profit" : connecting ? "border-warning/40 shadow-warning" : "border-loss/40 shadow-loss",
      )}
    >
      <div className="flex items-center gap-2">
        {connecting ? (
          <Loader2 className="h-4 w-4 animate-spin text-warning" />
        ) : connected ? (
          <Wifi className="h-4 w-4 text-profit" />
        ) : (
          <WifiOff className="h-4 w-4 text-loss" />
        )}
        <div className="min-w-0">
          <div data-testid="account-title" className={cn("text-sm font-semibold", tone)}>
            {title}
          </div>
          {connected && status?.account !== null && status?.account !== undefined && (
            <div data-testid="account-number" className="text-xs text-muted-foreground">{`Account #${String(status.account)}`}</div>
          )}
          {connecting && <div className="text-xs text-muted-foreground">Waiting for EA to connect...</div>}
        </div>
        {(connected || connecting) && (
          <span className="ml-auto flex gap-1">
            {connected && <span data-testid="dot-connected" className="h-2 w-2 animate-pulse rounded-full bg-profit" />}
            {connecting && <span data-testid="dot-connecting" className="h-2 w-2 animate-pulse rounded-full bg-warning" />}
          </span>
        )}
      </div>

      {connected && (
        <div className="mt-2 flex gap-2">
          <Figure label="Balance" value={shownBalance(status, account.data)} />
          <Figure label="Equity" value={status?.equity} />
        </div>
      )}

      {!connected && (
        <div className="mt-2 space-y-2">
          {connectionError && <p data-testid="connection-error" className="text-xs text-loss">{connectionError}</p>}
          <CommandError error={poll.data?.error} />
          <div className="flex gap-2">
            <button
              type="button"
              disabled={connecting}
              onClick={() => triggerReconnect?.()}
              className="flex flex-1 items-center justify-center gap-1.5 rounded-md border border-border px-2 py-1.5 text-xs hover:bg-muted disabled:opacity-60"
            >
              {connecting ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <RefreshCw className="h-3.5 w-3.5" />}
              {connecting ? "Waiting for EA..." : "Reconnect"}
            </button>
            <button
              type="button"
              disabled={connecting}
              onClick={() => setWizardOpen(true)}
              className="flex flex-1 items-center justify-center gap-1.5 rounded-md border border-border px-2 py-1.5 text-xs hover:bg-muted disabled:opacity-60"
            >
              <Settings className="h-3.5 w-3.5" />
              Setup Connection
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
