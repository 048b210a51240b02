import { create } from 'zustand';

interface ActivityState {
  activeCount: number;
  currentActivity: string | null;
  isActive: boolean;
  progressPercent: number | null;
  effectIndex: number | null;
  effectTotal: number | null;
  effectName: string | null;
  progressGeneration: number;
  setActivity: (text: string) => void;
  updateActivityMessage: (text: string) => void;
  clearActivity: () => void;
  setRenderProgress: (
    percent: number,
    generation: number,
    effectIndex?: number | null,
    effectTotal?: number | null,
    effectName?: string | null,
  ) => void;
  clearRenderProgress: () => void;
  markRenderCompleted: () => void;
}

const NO_PROGRESS = { progressPercent: null, effectIndex: null, effectTotal: null, effectName: null };

export const useActivityStore = create<ActivityState>((set, get) => ({
  activeCount: 0,
  currentActivity: null,
  isActive: false,
  ...NO_PROGRESS,
  progressGeneration: 0,
  setActivity: (text) =>
    set({ activeCount: get().activeCount + 1, currentActivity: text, isActive: true }),
  updateActivityMessage: (text) => {
    if (get().activeCount > 0) set({ currentActivity: text });
  },
  clearActivity: () => {
    const count = Math.max(0, get().activeCount - 1);
    if (count === 0) set({ activeCount: 0, currentActivity: null, isActive: false, ...NO_PROGRESS });
    else set({ activeCount: count });
  },
  setRenderProgress: (percent, generation, effectIndex = null, effectTotal = null, effectName = null) => {
    const s = get();
    if (generation < s.progressGeneration) return;
    const clamped = Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
    if (
      generation === s.progressGeneration &&
      clamped === s.progressPercent &&
      effectIndex === s.effectIndex &&
      effectTotal === s.effectTotal &&
      effectName === s.effectName
    ) {
      return;
    }
    set({ progressPercent: clamped, progressGeneration: generation, effectIndex, effectTotal, effectName });
  },
  clearRenderProgress: () => set({ ...NO_PROGRESS }),
  markRenderCompleted: () => set({ progressPercent: 100 }),
}));

export interface RenderProgressPayload {
  generation?: number;
  effectIndex?: number | null;
  effectTotal?: number | null;
  effectValue?: number | null;
  effectName?: string | null;
  value?: number;
}

// A progress event as a percent: an event inside an effect never reads as completion.
export function progressPercentOf(payload: RenderProgressPayload): number {
  const value = Math.min(1, Math.max(0, payload.value ?? 0));
  const percent = Math.round(value * 100);
  if (payload.effectIndex !== undefined && payload.effectIndex !== null) return Math.min(99, percent);
  return percent;
}
