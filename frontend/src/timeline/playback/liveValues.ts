// Values that replace the sampled animation in the frame-by-frame Live lane: each source (the
// audio drivers while live input is monitored, for one) overwrites the values of its parameters
// at every frame before the stack copy is sent. The audio sources also give the live audio
// values of a run of the native render pump over the shared-buffer transport, which renders the
// animation itself and takes only the values the sources write.
import type { StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../animationStore';
import { applySampledValues, sampleAll, type SampledValues } from '../applyValues';
import type { KeyframeValue } from '../types';
import { sampledStack } from '../frameRenderer';
import type { AnimationProject } from '../types';

/** Overwrites entries of `values` (target id → parameter path → value) for one Live frame of run `run`. */
export type LiveValueSource = (values: SampledValues, project: AnimationProject, timeSecs: number, nowMs: number, run: number) => void;

/**
 * The serial of the run the playback controller is starting or playing, and a new one once it
 * stops: a source can tell a value that came in after a play began, before that run's first
 * frame, from one of an earlier run.
 */
export const liveRun = { current: 0 };

const sources = new Set<LiveValueSource>();
const audioSources = new Set<LiveValueSource>();

/** Adds a source (`audio`: it writes the live values of audio drivers); the returned function removes it. */
export function addLiveValueSource(source: LiveValueSource, options: { audio?: boolean } = {}): () => void {
  sources.add(source);
  if (options.audio) audioSources.add(source);
  return () => {
    sources.delete(source);
    audioSources.delete(source);
  };
}

/** A map that remembers the keys written to it through `set`. */
class Written<K, V> extends Map<K, V> {
  readonly written = new Set<K>();
  override set(key: K, value: V): this {
    this.written.add(key);
    return super.set(key, value);
  }
}

/**
 * The live audio values at `timeSecs` (target id → parameter path → number): what the audio
 * sources write over the animation sampled there (their starting values), and nothing else.
 */
export function liveAudioValues(timeSecs: number, nowMs: number, run: number): Map<string, Map<string, number>> {
  const out = new Map<string, Map<string, number>>();
  const p = useAnimationStore.getState().project;
  if (!p || !audioSources.size) return out;
  const sampled: SampledValues = Array.isArray(p.tracks) ? sampleAll(p.tracks, timeSecs, p.presetInstances) : new Map();
  const values = new Written<string, Map<string, KeyframeValue>>();
  for (const [target, paths] of sampled) {
    const inner = new Written<string, KeyframeValue>();
    for (const [path, v] of paths) Map.prototype.set.call(inner, path, v);
    Map.prototype.set.call(values, target, inner);
  }
  for (const source of [...audioSources]) source(values, p, timeSecs, nowMs, run);
  for (const [target, paths] of values) {
    // A map put in by a source is written whole; a sampled one only where the source wrote.
    const written = values.written.has(target) ? null : (paths as Written<string, KeyframeValue>).written;
    for (const [path, v] of paths) {
      if (typeof v !== 'number' || (written && !written.has(path))) continue;
      let entry = out.get(target);
      if (!entry) out.set(target, (entry = new Map()));
      entry.set(path, v);
    }
  }
  return out;
}

/** The stack at `timeSecs` as the Live lane sends it: the animation sampled, then the live values. */
export function liveSampledStack(items: StackItem[], timeSecs: number, nowMs: number, run: number): StackItem[] {
  const p = useAnimationStore.getState().project;
  if (!p || !sources.size) return sampledStack(items, timeSecs);
  const values: SampledValues = Array.isArray(p.tracks) ? sampleAll(p.tracks, timeSecs, p.presetInstances) : new Map();
  for (const source of [...sources]) source(values, p, timeSecs, nowMs, run);
  return values.size ? applySampledValues(items, values) : items;
}
