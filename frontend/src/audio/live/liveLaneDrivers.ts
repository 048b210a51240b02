// The audio drivers in the page's frame-by-frame Live lane: every enabled driver region under the
// playhead whose track names its parameter gets its live value from the latest frame, replacing
// the baked value (a linked preset's clock starting at the playhead's place in the region);
// without a frame the baked keyframes stay.
import { regionHooks } from '../../timeline/animationStore';
import type { SampledValues } from '../../timeline/applyValues';
import { isAudioDriverType, type AnimationProject } from '../../timeline/types';
import type { LiveDriverBinding, LiveDriverValue } from './liveDrivers';
import { publishLaneValues } from './liveLaneValues';

export type EvaluateLive = (bindings: readonly LiveDriverBinding[], nowMs: number) => LiveDriverValue[] | null;

/** The driver bindings at `timeSecs`, each starting from the value sampled for its parameter. */
export function laneDriverBindings(values: SampledValues, project: AnimationProject, timeSecs: number): LiveDriverBinding[] {
  const out: LiveDriverBinding[] = [];
  for (const region of project.presetInstances ?? []) {
    if (!isAudioDriverType(region.presetType) || region.disabled || timeSecs < region.startTime || timeSecs > region.endTime) continue;
    const track = project.tracks.find((t) => t.id === region.trackId);
    if (!track) continue;
    const baked = values.get(track.effectId)?.get(track.parameterPath);
    out.push({
      region,
      targetId: track.effectId,
      parameterPath: track.parameterPath,
      bakedValue: typeof baked === 'number' && Number.isFinite(baked) ? baked : region.baselineValue,
      elapsedSecs: timeSecs - region.startTime,
      ctx: { fps: project.frameRate, range: regionHooks.rangeOf(track.effectId, track.parameterPath), projectDuration: project.duration },
    });
  }
  return out;
}

/**
 * Overwrites the sampled values of the driver parameters with their live values, and keeps
 * them for the parameter panels (a frame without any keeps none).
 */
export function applyLiveDriverValues(values: SampledValues, project: AnimationProject, timeSecs: number, nowMs: number, evaluate: EvaluateLive): void {
  const bindings = laneDriverBindings(values, project, timeSecs);
  const live = bindings.length ? (evaluate(bindings, nowMs) ?? []) : [];
  publishLaneValues(live);
  for (const v of live) {
    if (!Number.isFinite(v.value)) continue;
    let entry = values.get(v.targetId);
    if (!entry) values.set(v.targetId, (entry = new Map()));
    entry.set(v.parameterPath, v.value);
  }
}
