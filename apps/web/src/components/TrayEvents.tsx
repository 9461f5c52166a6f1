import { useCoreEvent } from "@/api/events";
import { useAgentStore } from "@/stores/agent";
import { useConnectionStore } from "@/stores/connection";

const openSetup = () => useConnectionStore.getState().setWizardOpen(true);
// Before the agent loop has registered its actions the event does nothing.
const startLearning = () => useAgentStore.getState().actions?.handleStartLearning?.();

// The tray's two items reach the page as events.
export function useTrayEvents(): void {
  useCoreEvent("tray-open-setup", openSetup);
  useCoreEvent("tray-start-learning", startLearning);
}
