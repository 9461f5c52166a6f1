import { useEffect, useState } from "react";

// The current time, refreshed every `intervalMs`; no timer while it is null.
// A new interval starts from a fresh reading.
export function useClock(intervalMs: number | null): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    if (intervalMs === null) return;
    setNow(new Date());
    const timer = setInterval(() => setNow(new Date()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}
