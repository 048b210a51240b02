// Values that replace the sampled animation in the frame-by-frame Live lane: each source (the
// audio drivers while live input is monitored, for one) overwrites the values of its parameters
// at every frame before the stack copy is sent.
import type { StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../animationStore';
import { applySampledValues, sampleAll, type SampledValues } from '../applyValues';
import { sampledStack } from '../frameRenderer';
import type { AnimationProject } from '../types';

/** Overwrites entries of `values` (target id → parameter path → value) for one Live frame of run `run`. */
export type LiveValueSource = (values: SampledValues, project: AnimationProject, timeSecs: number, nowMs: number, run: number) => void;

const sources = new Set<LiveValueSource>();

/** Adds a source; the returned function removes it. */
export function addLiveValueSource(source: LiveValueSource): () => void {
  sources.add(source);
  return () => {
    sources.delete(source);
  };
}

/** The stack at `timeSecs` as the Live lane sends it: the animation sampled, then the live values. */
export function liveSampledStack(items: StackItem[], timeSecs: number, nowMs: number, run: number): StackItem[] {
  const p = useAnimationStore.getState().project;
  if (!p || !sources.size) return sampledStack(items, timeSecs);
  const values: SampledValues = Array.isArray(p.tracks) ? sampleAll(p.tracks, timeSecs, p.presetInstances) : new Map();
  for (const source of [...sources]) source(values, p, timeSecs, nowMs, run);
  return values.size ? applySampledValues(items, values) : items;
}
