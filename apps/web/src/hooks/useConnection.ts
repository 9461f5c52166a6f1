import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { Mt5Service } from "@/api/services";
import { ConnectionWatch } from "@/lib/connectionWatch";
import { MT5_POLL_MS, MT5_STATUS_KEY, mt5StatusQuery } from "@/lib/queries";
import { useConnectionStore } from "@/stores/connection";

// The page's one watcher of the MT5 link; runs once, in AppRoot.
export function useConnection(): void {
  const queryClient = useQueryClient();
  const watch = useRef<ConnectionWatch | null>(null);
  watch.current ??= new ConnectionWatch({
    refetch: () => void queryClient.refetchQueries({ queryKey: MT5_STATUS_KEY }),
    retry: () => Mt5Service.retry(),
  });

  const status = useQuery({ ...mt5StatusQuery, refetchInterval: MT5_POLL_MS, retry: 1 });

  useEffect(() => {
    const w = watch.current!;
    w.start();
    useConnectionStore.setState({ triggerReconnect: w.triggerReconnect });
    return () => {
      w.stop();
      useConnectionStore.setState({ triggerReconnect: null });
    };
  }, []);

  // Each answer is a new object (no structural sharing), so an answer equal
  // to the last one is handled too; a query error reads as "not connected".
  const { data, errorUpdateCount } = status;
  const lastError = useRef(0);
  useEffect(() => {
    if (errorUpdateCount !== lastError.current) {
      lastError.current = errorUpdateCount;
      watch.current!.onStatus({ connected: false });
    } else if (data) {
      watch.current!.onStatus(data.data);
    }
  }, [data, errorUpdateCount]);
}
