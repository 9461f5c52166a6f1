import { PredictionService } from "@/api/services";
import { useAgentStore } from "@/stores/agent";

type Report = { predictions?: unknown } | null | undefined;

const hasPredictions = (report: Report) => Array.isArray(report?.predictions) && report.predictions.length > 0;

// Asks for the market analysis; while the user has stopped the agent the
// loop starts none.
export async function fetchPredictions(): Promise<void> {
  const agent = useAgentStore.getState();
  if (agent.userStopped) return;
  agent.setPhase("analyzing");
  agent.addMessage({ type: "thinking", message: "Checking for market analysis data..." });
  const report = (await PredictionService.getReport()).data as Report;
  if (hasPredictions(report)) {
    agent.setPredictionReport(report);
  } else {
    agent.addMessage({
      type: "system",
      message: 'No prediction data found. Click "Learn" to train the AI on historical market data.',
    });
  }
  agent.setPhase("idle");
}

// Starts a learning run unless one is already going.
export async function triggerLearning(): Promise<void> {
  const agent = useAgentStore.getState();
  agent.setPhase("learning");
  agent.addMessage({ type: "thinking", message: "Starting AI learning pipeline — this typically takes 2-5 minutes" });
  const status = (await PredictionService.getStatus()).data as { running?: boolean } | null;
  if (status?.running) return;
  const run = await PredictionService.generate();
  if (run.data === null || run.data === undefined) {
    agent.addMessage({ type: "error", message: `Learning failed to start: ${run.error ?? "Unknown error"}` });
    agent.setPhase("idle");
  }
}

const predictions = { fetchPredictions, triggerLearning };

export function usePredictions() {
  return predictions;
}
