import { cn } from "@/lib/utils";

type Props = { error?: string | null; className?: string };

// A failed command's text on one line; nothing when the call succeeded.
export function CommandError({ error, className }: Props) {
  if (!error) return null;
  return (
    <p role="alert" data-testid="command-error" title={error} className={cn("truncate text-xs text-loss", className)}>
      {error}
    </p>
  );
}
