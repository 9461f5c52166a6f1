import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

type Props = ComponentProps<"div"> & { maxHeight?: number | string };

export function ScrollArea({ maxHeight, className, style, ...props }: Props) {
  return (
    <div
      className={cn("thin-scrollbar relative overflow-y-auto", className)}
      style={maxHeight === undefined ? style : { ...style, maxHeight }}
      {...props}
    />
  );
}
ScrollArea.displayName = "ScrollArea";
