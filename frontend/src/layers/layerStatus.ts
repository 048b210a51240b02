import type { StackItem } from '../stores/layerStackStore';
// What other features tell the layers panel about a layer: keyframes, an out-of-date AI or
// Smart Select result, work in progress; and the hook through which the timeline copies the
// animation of duplicated and pasted layers.
import { create } from 'zustand';

export type LayerWork = 'processing' | 'rendering';

interface LayerStatusState {
  /** Layers with animation tracks (shown outside still mode). */
  keyframedIds: string[];
  /** Layers whose generated result no longer matches their input. */
  staleIds: string[];
  work: Record<string, LayerWork>;
}

export const useLayerStatusStore = create<LayerStatusState>(() => ({ keyframedIds: [], staleIds: [], work: {} }));

export const STALE_TEXT: Record<string, string> = {
  ai_edit: 'AI Edit is out of date — open the layer and click Regenerate.',
  ai_outpaint: 'AI Outpaint is out of date — open the layer and click Regenerate.',
  smart_mask: 'Smart Select is out of date — open the mask layer and click Regenerate.',
};

export const layerHooks: {
  /** Copies the animation tracks of each original layer id to its copy's id. */
  copyAnimation: (copies: ReadonlyMap<string, string>) => void;
  /** A layer the user just added, before its history step is recorded. */
  effectAdded: (item: StackItem) => void;
  /** Layers that were removed, before the history step is recorded. */
  layersRemoved: (ids: readonly string[]) => void;
} = { copyAnimation: () => {}, effectAdded: () => {}, layersRemoved: () => {} };
