import { useEffect } from "react";
import type { EventHandler, Unlisten } from "./event";

// Subscribes to a core event while the calling component is mounted. The
// event module is loaded on demand; a failure to load it or to subscribe
// leaves the event without effect.
export function useCoreEvent<T = unknown>(event: string, handler: EventHandler<T>): void {
  useEffect(() => {
    let unlisten: Unlisten | undefined;
    let active = true;
    import("./event")
      .then(({ listen }) => listen<T>(event, handler))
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
