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

/** How many earlier measurements are kept for each text layer. */
export const EARLIER_TEXT_MEASUREMENTS = 8;

interface TextBoundsState {
  byId: Record<string, TextBounds>;
  /**
   * Earlier measurements of each layer, newest first, one per fingerprint. A render served
   * from the effect cache sends no event, so going back to parameters measured before (a font
   * chosen again, an undo) finds their measurement here.
   */
  earlierById: Record<string, TextBounds[]>;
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
  earlierById: {},
  applyEvent: (p) => {
    if (!p || typeof p.effectId !== 'string' || p.effectId === '') return;
    const entry: TextBounds = {
      widthNorm: Math.max(0, finite(p.contentWidthNorm)),
      heightNorm: Math.max(0, finite(p.contentHeightNorm)),
      baselineNorm: Math.min(1, Math.max(0, finite(p.baselineNorm))),
      hasMeasurement: Boolean(p.hasMeasurement),
      paramsFingerprint: typeof p.paramsFingerprint === 'string' ? p.paramsFingerprint : '',
    };
    const { byId, earlierById } = get();
    const previous = byId[p.effectId];
    const earlier = [previous, ...(earlierById[p.effectId] ?? [])]
      .filter((e): e is TextBounds => e !== undefined && e.hasMeasurement && e.paramsFingerprint !== entry.paramsFingerprint)
      .filter((e, i, all) => all.findIndex((o) => o.paramsFingerprint === e.paramsFingerprint) === i)
      .slice(0, EARLIER_TEXT_MEASUREMENTS);
    set({ byId: { ...byId, [p.effectId]: entry }, earlierById: { ...earlierById, [p.effectId]: earlier } });
  },
  pruneTo: (items) => {
    const ids = collectItemIds(items);
    const { byId, earlierById } = get();
    const kept = Object.fromEntries(Object.entries(byId).filter(([id]) => ids.has(id)));
    const keptEarlier = Object.fromEntries(Object.entries(earlierById).filter(([id]) => ids.has(id)));
    if (Object.keys(kept).length !== Object.keys(byId).length || Object.keys(keptEarlier).length !== Object.keys(earlierById).length) {
      set({ byId: kept, earlierById: keptEarlier });
    }
  },
}));
