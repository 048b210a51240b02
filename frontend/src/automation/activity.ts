// What automation is doing now: the method being handled and the latest finished requests.
import { create } from 'zustand';

export const RECENT_LIMIT = 12;

export interface FinishedRequest {
  method: string;
  at: number;
  ok: boolean;
}

interface AutomationActivityState {
  active: string | null;
  recent: FinishedRequest[];
  begin: (method: string) => void;
  finish: (method: string, ok: boolean, at?: number) => void;
}

export const useAutomationActivityStore = create<AutomationActivityState>((set, get) => ({
  active: null,
  recent: [],
  begin: (method) => set({ active: method }),
  finish: (method, ok, at = Date.now()) =>
    set({ active: null, recent: [{ method, at, ok }, ...get().recent].slice(0, RECENT_LIMIT) }),
}));
