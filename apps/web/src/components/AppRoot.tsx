import { DeskLayout } from "@/components/DeskLayout";
import { SetupWizard } from "@/components/setup/SetupWizard";
import { useTrayEvents } from "@/components/TrayEvents";
import { useAgentLoop } from "@/hooks/useAgentLoop";
import { useConnection } from "@/hooks/useConnection";

// The page's root: the connection watch, the agent loop, the tray's events,
// then the desk with the setup wizard above it.
export function AppRoot() {
  useConnection();
  useAgentLoop();
  useTrayEvents();
  return (
    <>
      <DeskLayout />
      <SetupWizard />
    </>
  );
}
