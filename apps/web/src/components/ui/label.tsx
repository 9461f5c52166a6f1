import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

// Dimmed when the control before it (marked "peer") is disabled.
export function Label({ className, ...props }: ComponentProps<"label">) {
  return (
    <label
      className={cn("text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-70", className)}
      {...props}
    />
  );
}
Label.displayName = "Label";
