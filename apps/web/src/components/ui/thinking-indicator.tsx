import { cn } from "@/lib/utils";

type Props = { text?: string; size?: "sm" | "md"; className?: string };

const DELAYS_MS = [0, 200, 400];

export function ThinkingIndicator({ text = "Thinking", size = "md", className }: Props) {
  const dot = size === "sm" ? "h-1.5 w-1.5" : "h-2 w-2";
  return (
    <span className={cn("inline-flex items-center gap-2", className)}>
      <span className={cn("text-muted-foreground", size === "sm" ? "text-xs" : "text-sm")}>{text}</span>
      <span className="inline-flex gap-1">
        {DELAYS_MS.map((delay) => (
          <span
            key={delay}
            className={cn(dot, "animate-pulse rounded-full bg-gradient-to-r from-primary to-accent-cyan")}
            style={{ animationDelay: `${delay}ms` }}
          />
        ))}
      </span>
    </span>
  );
}
