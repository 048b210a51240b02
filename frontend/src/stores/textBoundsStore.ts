import { create } from 'zustand';
import type { StackItem } from './layerStackStore';

export interface TextBounds {
  widthNorm: number;
  heightNorm: number;
  baselineNorm: number;
  hasMeasurement: boolean;
  paramsFingerprint: string;
}

export interface TextBoundsPayload {
  effectId?: string;
  contentWidthNorm?: number;
  contentHeightNorm?: number;
  baselineNorm?: number;
  hasMeasurement?: boolean;
  paramsFingerprint?: string;
}

interface TextBoundsState {
  byId: Record<string, TextBounds>;
  applyEvent: (payload: TextBoundsPayload) => void;
  pruneTo: (items: StackItem[]) => void;
}

const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Every id in the tree: group children and the layers of masks (a mask group's `children`) included. */
export function collectItemIds(items: StackItem[], into = new Set<string>()): Set<string> {
  for (const item of items) {
    into.add(item.id);
    if (item.children) collectItemIds(item.children, into);
    if (item.maskChildren) collectItemIds(item.maskChildren, into);
    const mask = item.mask as { children?: unknown } | null | undefined;
    if (Array.isArray(mask?.children)) collectItemIds(mask.children as StackItem[], into);
  }
  return into;
}

export const useTextBoundsStore = create<TextBoundsState>((set, get) => ({
  byId: {},
  applyEvent: (p) => {
    if (!p || typeof p.effectId !== 'string' || p.effectId === '') return;
    const entry: TextBounds = {
      widthNorm: Math.max(0, finite(p.contentWidthNorm)),
      heightNorm: Math.max(0, finite(p.contentHeightNorm)),
      baselineNorm: Math.min(1, Math.max(0, finite(p.baselineNorm))),
      hasMeasurement: Boolean(p.hasMeasurement),
      paramsFingerprint: typeof p.paramsFingerprint === 'string' ? p.paramsFingerprint : '',
    };
    set({ byId: { ...get().byId, [p.effectId]: entry } });
  },
  pruneTo: (items) => {
    const ids = collectItemIds(items);
    const current = get().byId;
    const kept = Object.fromEntries(Object.entries(current).filter(([id]) => ids.has(id)));
    if (Object.keys(kept).length !== Object.keys(current).length) set({ byId: kept });
  },
}));
