import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

type Props = ComponentProps<"div"> & { value?: number; indeterminate?: boolean };

export function Progress({ value = 0, indeterminate = false, className, ...props }: Props) {
  const pct = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : pct}
      className={cn("relative h-2 w-full overflow-hidden rounded-full bg-muted", className)}
      {...props}
    >
      {indeterminate ? (
        <div data-part="fill" className="absolute inset-y-0 left-0 w-2/5 rounded-full bg-primary animate-indeterminate" />
      ) : (
        <div
          data-part="fill"
          className="h-full rounded-full bg-primary transition-[width] duration-500 ease-out"
          style={{ width: `${pct}%` }}
        />
      )}
    </div>
  );
}
Progress.displayName = "Progress";
