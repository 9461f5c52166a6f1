import { Mt5Service } from "@/api/services";
import { isConnected } from "@/lib/connectionWatch";
import { useConnectionStore } from "@/stores/connection";

const LOOKS = 10;
const LOOK_MS = 1000;

export const NO_RECONNECT =
  "EA did not reconnect. Make sure MT5 is running with the EA attached and AutoTrading enabled.";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The wizard's last step: restart the bridge unless the EA is already there,
// then look for it once a second for ten seconds.
export async function testConnection(): Promise<void> {
  const store = useConnectionStore.getState;
  if (isConnected(store().mt5Status)) {
    store().resetWizard();
    return;
  }
  store().setIsConnecting(true);
  store().setConnectionError(null);
  try {
    if (isConnected((await Mt5Service.getStatus()).data)) {
      store().resetWizard();
      return;
    }
    await Mt5Service.retry();
    for (let look = 0; look < LOOKS; look++) {
      await sleep(LOOK_MS);
      if (isConnected((await Mt5Service.getStatus()).data)) {
        store().resetWizard();
        return;
      }
    }
    store().setConnectionError(NO_RECONNECT);
  } finally {
    store().setIsConnecting(false);
  }
}
