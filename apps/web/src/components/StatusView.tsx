import { useQuery } from "@tanstack/react-query";
import { Mt5Service } from "@/api/services";
import { CommandError } from "@/components/ui/command-error";
import { cn } from "@/lib/utils";

type Mt5Status = {
  connected?: boolean;
  message?: string;
  account?: number | null;
  server?: string | null;
};

const POLL_MS = 3000;

// The MT5 connection as the core reports it.
export function StatusView() {
  const { data: result } = useQuery({
    queryKey: ["mt5-status"],
    queryFn: () => Mt5Service.getStatus(),
    refetchInterval: POLL_MS,
  });
  const status = (result?.data ?? {}) as Mt5Status;
  const rows: [string, string, string, string?][] = [
    ["MT5", "mt5-state", status.connected ? "connected" : "disconnected", status.connected ? "text-profit" : "text-loss"],
    ["Status", "mt5-message", status.message ?? ""],
    ["Account", "mt5-account", status.account == null ? "-" : `${status.account} ${status.server ?? ""}`.trim()],
  ];
  return (
    <main className="p-8">
      <h1 className="mb-3 text-xl font-semibold">kavrix</h1>
      <section className="space-y-1">
        {result &&
          rows.map(([label, id, value, tone]) => (
            <div key={id} className="flex gap-4">
              <span className="w-24 text-muted-foreground">{label}</span>
              <span data-testid={id} className={cn(tone)}>
                {value}
              </span>
            </div>
          ))}
      </section>
      <CommandError error={result?.error} className="mt-3" />
    </main>
  );
}
