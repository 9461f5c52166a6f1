import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hostPresent } from "@/api/host";
import { ErrorBoundary } from "@/components/ErrorBoundary";
import { AppRoot } from "@/components/AppRoot";
import { createQueryClient } from "@/queryClient";
import "@/stores/settings";
import "./index.css";

if (hostPresent()) console.info("[kavrix] running against the desktop core over IPC");

const queryClient = createQueryClient();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <AppRoot />
      </QueryClientProvider>
    </ErrorBoundary>
  </StrictMode>,
);
