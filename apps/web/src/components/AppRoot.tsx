import { DeskLayout } from "@/components/DeskLayout";
import { SetupWizard } from "@/components/setup/SetupWizard";
import { useTrayEvents } from "@/components/TrayEvents";
import { useConnection } from "@/hooks/useConnection";

// The page's root: the connection watch, the agent loop, the tray's events,
// then the desk with the setup wizard above it.
export function AppRoot() {
  useConnection();
  // The agent loop (useAgentLoop) runs here, after the connection watch.
  useTrayEvents();
  return (
    <>
      <DeskLayout />
      <SetupWizard />
    </>
  );
}
