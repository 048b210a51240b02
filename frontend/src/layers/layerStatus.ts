import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
// What other features tell the layers panel about a layer: keyframes, an out-of-date AI or
// Smart Select result, work in progress; and the hook through which the timeline copies the
// animation of duplicated and pasted layers.
import { create } from 'zustand';
import { isStaleResult, layerKindOf, staleKey } from '../ai/aiLayers';
import { upstreamHash, sourceMoment } from '../ai/renderBelow';
import { isStale as isStaleMatte, matteCacheKey } from '../components/effects/select/selectModel';
import type { Params } from '../components/effects/paths';
import { useImageStore } from '../stores/imageStore';
import { useTimelineStore } from '../stores/timelineStore';

export type LayerWork = 'processing' | 'rendering';

interface LayerStatusState {
  /** Layers with animation tracks (shown outside still mode). */
  keyframedIds: string[];
  /** Layers whose generated result no longer matches their input. */
  staleIds: string[];
  work: Record<string, LayerWork>;
}

// While anybody watches the store, the stale marks follow the stack, the source image and the
// source moment.
export const useLayerStatusStore = create<LayerStatusState>((_set, _get, api) => {
  const subscribe = api.subscribe;
  let watchers = 0;
  api.subscribe = (listener) => {
    const stop = subscribe(listener);
    watchers += 1;
    if (watchers === 1) startStaleTracking();
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      stop();
      watchers -= 1;
      if (watchers === 0) stopStaleTracking();
    };
  };
  return { keyframedIds: [], staleIds: [], work: {} };
});

const paramsOf = (item: StackItem): Params => (item.parameters ?? {}) as Params;

// The check of one layer's stored result against its current inputs, as its panel makes it.
function staleCheckOf(item: StackItem): ((hash: string) => boolean) | null {
  const p = paramsOf(item);
  if (item.type === 'ai_edit' || item.type === 'ai_outpaint') {
    const kind = layerKindOf(item.type, p);
    return (hash) => isStaleResult(p, staleKey(kind, hash, p));
  }
  if (item.type === 'smart_mask') return (hash) => isStaleMatte(p, matteCacheKey(hash, p));
  return null;
}

/** The ids of the AI Edit, AI Outpaint and Smart Select layers of the stack whose stored
 * result no longer matches their inputs, in stack order. */
export async function staleLayerIds(items: StackItem[] = useLayerStackStore.getState().items): Promise<string[]> {
  const checks: Promise<string | null>[] = [];
  const moment = sourceMoment();
  const visit = (list: StackItem[] | undefined) => {
    for (const item of list ?? []) {
      const check = staleCheckOf(item);
      if (check) checks.push(upstreamHash(item.id, moment).then((hash) => (check(hash) ? item.id : null)));
      visit(item.children);
      visit(item.maskChildren);
      visit((item.mask as { children?: StackItem[] } | undefined)?.children);
    }
  };
  visit(items);
  return (await Promise.all(checks)).filter((id): id is string => id !== null);
}

let staleRun = 0;
let staleStops: (() => void)[] = [];
let staleSettled: Promise<void> = Promise.resolve();

/** Settles once the latest recheck of the stale marks has published its answer. */
export const staleMarksSettled = (): Promise<void> => staleSettled;

function recheckStale(): void {
  const run = (staleRun += 1);
  staleSettled = staleLayerIds().then(
    (ids) => {
      if (run !== staleRun) return;
      const prior = useLayerStatusStore.getState().staleIds;
      if (ids.length !== prior.length || ids.some((id, i) => id !== prior[i])) useLayerStatusStore.setState({ staleIds: ids });
    },
    () => {},
  );
}

function startStaleTracking(): void {
  const momentText = () => JSON.stringify(sourceMoment());
  let moment = momentText();
  staleStops = [
    useLayerStackStore.subscribe((s, prev) => {
      if (s.items !== prev.items) recheckStale();
    }),
    useImageStore.subscribe((s, prev) => {
      if (s.imagePath !== prev.imagePath) recheckStale();
    }),
    useTimelineStore.subscribe(() => {
      const next = momentText();
      if (next === moment) return;
      moment = next;
      recheckStale();
    }),
  ];
  recheckStale();
}

function stopStaleTracking(): void {
  for (const stop of staleStops) stop();
  staleStops = [];
  staleRun += 1;
}

export const STALE_TEXT: Record<string, string> = {
  ai_edit: 'AI Edit is out of date — open the layer and click Regenerate.',
  ai_outpaint: 'AI Outpaint is out of date — open the layer and click Regenerate.',
  smart_mask: 'Smart Select is out of date — open the mask layer and click Regenerate.',
};

export const layerHooks: {
  /** Copies the animation tracks of each original layer id to its copy's id; `pasted` names the
   * clipboard the copies come from (the layer or the mask clipboard), which carries the
   * animation copied with them; null for duplicates. */
  copyAnimation: (copies: ReadonlyMap<string, string>, pasted: 'layers' | 'mask' | null) => void;
  /** A layer the user just added, before its history step is recorded. */
  effectAdded: (item: StackItem) => void;
  /** Layers that were removed, before the history step is recorded. */
  layersRemoved: (ids: readonly string[]) => void;
} = { copyAnimation: () => {}, effectAdded: () => {}, layersRemoved: () => {} };
