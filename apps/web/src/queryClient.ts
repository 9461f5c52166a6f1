import { QueryClient } from "@tanstack/react-query";

// Every mount and every poll asks the core again; nothing outlives its views.
// Polls go on while the page is hidden: the desk keeps watching its bots.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
        retry: 1,
        retryDelay: 1000,
        gcTime: 0,
        staleTime: 0,
        refetchIntervalInBackground: true,
      },
      mutations: { retry: false, gcTime: 0 },
    },
  });
}
