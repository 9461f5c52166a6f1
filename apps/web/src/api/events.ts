import { useEffect } from "react";
import { type EventHandler, listen, type Unlisten } from "./event";

// Subscribes to a core event while the calling component is mounted. The
// first screen subscribes at once, so the event module is part of the entry;
// a failure to subscribe leaves the event without effect.
export function useCoreEvent<T = unknown>(event: string, handler: EventHandler<T>): void {
  useEffect(() => {
    let unlisten: Unlisten | undefined;
    let active = true;
    listen<T>(event, handler)
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch(() => {});
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event, handler]);
}
