// How much longer than on an idle machine a wait may take on this one: the
// load per core, from 1 (idle) up to 10. A wait that passes ends at its event,
// so the stretch only delays the report of one that fails.
import { cpus, loadavg } from "node:os";

export function stretched(ms: number): number {
  const slack = Math.min(10, Math.max(1, loadavg()[0]! / cpus().length));
  return Math.round(ms * slack);
}
