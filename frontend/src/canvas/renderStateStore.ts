import { create } from 'zustand';
import { useProjectStore } from '../stores/projectStore';
import { useSettingsStore } from '../stores/settingsStore';

export const RENDER_SCALES = [0.1, 0.25, 0.5, 0.75, 1] as const;
export type RenderScale = (typeof RENDER_SCALES)[number];

export const RENDER_QUALITIES: { scale: RenderScale; percentage: string; name: string }[] = [
  { scale: 0.1, percentage: '10%', name: 'Low' },
  { scale: 0.25, percentage: '25%', name: 'Draft' },
  { scale: 0.5, percentage: '50%', name: 'Standard' },
  { scale: 0.75, percentage: '75%', name: 'High' },
  { scale: 1, percentage: '100%', name: 'Full' },
];

export function isRenderScale(value: unknown): value is RenderScale {
  return RENDER_SCALES.includes(value as RenderScale);
}

/** The settings' default render quality when it is one of the five, else 0.5. */
export function defaultRenderScale(): RenderScale {
  const value = (useSettingsStore.getState() as unknown as { defaultRenderQuality?: unknown })
    .defaultRenderQuality;
  return isRenderScale(value) ? value : 0.5;
}

export interface RenderStateStore {
  renderScale: RenderScale;
  isRendering: boolean;
  currentRenderingScale: number | null;
  currentRenderingEffectId: string | null;
  currentRenderOwnerId: string | null;
  renderQueue: { scale: number; timestamp: number }[];
  lastRenderTime: number | null;
  autoRenderEnabled: boolean;
  sequentialQualityEnabled: boolean;
  setRenderScale: (scale: RenderScale) => void;
  startRendering: (scale: number, ownerId: string, effectId?: string | null) => void;
  /** Clears the flag unless another owner started a render meanwhile. */
  stopRendering: (ownerId: string | null) => void;
  queueRender: (scale: number) => void;
  setLastRenderTime: (time: number) => void;
  setAutoRenderEnabled: (enabled: boolean) => void;
  setSequentialQualityEnabled: (enabled: boolean) => void;
}

export const useRenderStateStore = create<RenderStateStore>((set, get) => ({
  renderScale: defaultRenderScale(),
  isRendering: false,
  currentRenderingScale: null,
  currentRenderingEffectId: null,
  currentRenderOwnerId: null,
  renderQueue: [],
  lastRenderTime: null,
  autoRenderEnabled: true,
  sequentialQualityEnabled: false,
  setRenderScale: (scale) => {
    if (get().renderScale === scale) return;
    set({ renderScale: scale });
    const project = useProjectStore.getState() as unknown as {
      currentProject: unknown;
      markDirty?: () => void;
    };
    if (project.currentProject) project.markDirty?.();
  },
  startRendering: (scale, ownerId, effectId = null) =>
    set({
      isRendering: true,
      currentRenderingScale: scale,
      currentRenderingEffectId: effectId,
      currentRenderOwnerId: ownerId,
    }),
  stopRendering: (ownerId) => {
    const s = get();
    if (ownerId !== null && s.currentRenderOwnerId !== null && s.currentRenderOwnerId !== ownerId) return;
    set({
      isRendering: false,
      currentRenderingScale: null,
      currentRenderingEffectId: null,
      currentRenderOwnerId: null,
    });
  },
  queueRender: (scale) =>
    set({
      renderQueue: [...get().renderQueue.filter((e) => e.scale !== scale), { scale, timestamp: Date.now() }],
    }),
  setLastRenderTime: (time) => set({ lastRenderTime: time }),
  setAutoRenderEnabled: (enabled) => set({ autoRenderEnabled: enabled }),
  setSequentialQualityEnabled: (enabled) => set({ sequentialQualityEnabled: enabled }),
}));
