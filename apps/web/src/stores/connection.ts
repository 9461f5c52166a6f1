import { create } from "zustand";

export type ConnectionState = {
  mt5Status: unknown;
  connectionError: string | null;
  isConnecting: boolean;
  // Registered by the connection watch.
  triggerReconnect: (() => void) | null;
  wizardOpen: boolean;
  wizardStep: number;
  setMt5Status: (status: unknown) => void;
  setConnectionError: (error: string | null) => void;
  setIsConnecting: (value: boolean) => void;
  setWizardOpen: (open: boolean) => void;
  setWizardStep: (step: number) => void;
  nextWizardStep: () => void;
  resetWizard: () => void;
};

export const useConnectionStore = create<ConnectionState>()((set) => ({
  mt5Status: null,
  connectionError: null,
  isConnecting: false,
  triggerReconnect: null,
  wizardOpen: false,
  wizardStep: 0,
  setMt5Status: (mt5Status) => set({ mt5Status }),
  setConnectionError: (connectionError) => set({ connectionError }),
  setIsConnecting: (isConnecting) => set({ isConnecting }),
  setWizardOpen: (wizardOpen) => set({ wizardOpen }),
  setWizardStep: (wizardStep) => set({ wizardStep }),
  nextWizardStep: () => set((s) => ({ wizardStep: s.wizardStep + 1 })),
  resetWizard: () => set({ wizardStep: 0, wizardOpen: false }),
}));
