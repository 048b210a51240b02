// Connects the animation store to the rest of the page: the canvas view's frame renderer, the
// parameter panels' animated values, the catalogue ranges of preset regions, the document's
// region regeneration and the clipboards that empty each other.
import { setAnimationFrameRenderer } from '../canvas/autoRender';
import { setAnimationSource } from '../components/effects/animationSource';
import { controlFacts } from '../config/controlCatalogue';
import { storedNumberRange } from '../config/controllableTargets';
import { installDocumentParts } from '../documents/documentParts';
import { findItem, itemsById, useLayerStackStore } from '../stores/layerStackStore';
import { clipboardHooks, regionHooks, useAnimationStore, withParameterSteps } from './animationStore';
import { discreteStepOf } from './applyValues';
import { renderAnimationFrame } from './frameRenderer';
import { openParameterMenu } from './menuStore';
import { parameterValue } from './parameterActions';
import { generateRegionKeyframes } from './presets';
import { quantizeTime, roundToStep, sampleTrack, setWrittenStepOf } from './sampling';
import type { AnimationProject, AnimationTrack, PresetInstance } from './types';
import { mintId } from './types';
import { adoptAutomaticTracks, seedingItems } from './automatic';
import { useLayerStatusStore } from '../layers/layerStatus';
import { installPlayback } from './playback/installPlayback';
import { observedValue } from '../audio/drivers/liveObservations';
import { clearLaneValues, laneValue } from '../audio/live/liveLaneValues';
import type { StackItem } from '../stores/layerStackStore';

/** The layer a track belongs to: the one being seeded, else the one in the stack. */
function layerOf(effectId: string): StackItem | null {
  return seedingItems.get(effectId) ?? findItem(useLayerStackStore.getState().items, effectId);
}

// A preset region's range in the values the layer stores (percent and scaled sliders show
// other numbers than they store).
function storedRangeOf(effectId: string, path: string) {
  const item = layerOf(effectId);
  const range = item ? storedNumberRange(item, path, controlFacts(item, path)) : null;
  return range ? { min: range.min, max: range.max } : undefined;
}

/** The ids of the layers that have a track with keyframes, sorted. */
export function keyframedLayerIds(project: AnimationProject | null): string[] {
  const ids = new Set<string>();
  for (const track of project?.tracks ?? []) if (track.keyframes?.length) ids.add(track.effectId);
  return [...ids].sort();
}

// The layers panel marks the layers that have keyframes.
function publishKeyframedLayers(project: AnimationProject | null): void {
  const next = keyframedLayerIds(project);
  const prior = useLayerStatusStore.getState().keyframedIds;
  if (next.length !== prior.length || next.some((id, i) => id !== prior[i])) useLayerStatusStore.setState({ keyframedIds: next });
}

type AnimationState = ReturnType<typeof useAnimationStore.getState>;

/**
 * The step the stack rounds a parameter's sampled values to: an effect's discrete parameter its
 * own step (undefined: written as they are); null for any other layer, whose track's step stands.
 */
function writtenStep(item: StackItem | null | undefined, path: string): number | undefined | null {
  return item?.kind === 'effect' ? discreteStepOf(item, path) : null;
}

/**
 * What a parameter panel shows of one parameter in animation mode. The parameter is animated
 * when its track has keyframes or an enabled preset region (a driver that acts only live, or an
 * external input, has a region without keyframes); the value is the one a running Live run
 * reports for one of those regions, else the one the page's Live lane gives it from live audio,
 * else the track sampled at the playhead. A region without a value at the playhead gives an
 * animated parameter without a value.
 */
function sampleParameter(s: Pick<AnimationState, 'isAnimationMode' | 'project' | 'timeline'>, itemId: string, path: string): { animated: boolean; value?: unknown } {
  const track = s.isAnimationMode ? s.project?.tracks?.find((t) => t.effectId === itemId && t.parameterPath === path) : undefined;
  if (!track) return { animated: false };
  const regions = s.project?.presetInstances ?? [];
  const own = regions.filter((r) => r.trackId === track.id && !r.disabled);
  const off = new Set(regions.filter((r) => r.disabled).map((r) => r.id));
  const keys = off.size ? track.keyframes.filter((k) => !k.presetInstanceId || !off.has(k.presetInstanceId)) : track.keyframes;
  // A discrete parameter of an effect is written into the stack on its own step, whatever step
  // the track carries (an agent's document, an older file): the panel shows what is written.
  const step = writtenStep(layerOf(itemId), path) ?? track.step;
  const stepped = (value: unknown) => (typeof value === 'number' && step ? roundToStep(value, step) : value);
  for (const r of own) {
    const live = observedValue(r.id);
    if (live && Number.isFinite(live.value)) return { animated: true, value: stepped(live.value) };
  }
  for (const r of own) {
    const live = laneValue(r.id);
    if (live !== null) return { animated: true, value: stepped(live) };
  }
  // The value of the frame shown at the playhead (on twos and more, the first of its step).
  const at = s.project ? quantizeTime(s.timeline.currentTime, s.project.frameRate, s.project.frameStep ?? 1) : s.timeline.currentTime;
  const value = keys.length ? sampleTrack({ keyframes: keys }, at) : undefined;
  if (value === undefined) return own.length ? { animated: true } : { animated: false };
  return { animated: true, value: stepped(value) };
}

let installed = false;

export function installAnimation(): void {
  if (installed) return;
  installed = true;
  setAnimationFrameRenderer(renderAnimationFrame);
  installPlayback();
  regionHooks.rangeOf = (effectId, path) => {
    if (path === 'opacity' || path.startsWith('channelOpacity.')) return { min: 0, max: 1 };
    return storedRangeOf(effectId, path);
  };
  regionHooks.valueOf = (effectId, path) => {
    const item = layerOf(effectId);
    return item ? parameterValue(item, path) : undefined;
  };
  regionHooks.stepOf = (effectId, path) => {
    const item = layerOf(effectId);
    return item ? discreteStepOf(item, path) : undefined;
  };
  // The stack rounds the sampled values of an effect's discrete parameters (and those alone):
  // the renderer is given the same steps. The stack is indexed once per project handed over
  // (the first item of an id, as findItem finds it), not searched once per track.
  setWrittenStepOf(() => {
    let byId: Map<string, StackItem> | null = null;
    return (effectId, path) => {
      byId ??= itemsById(useLayerStackStore.getState().items);
      return writtenStep(byId.get(effectId), path);
    };
  });
  setAnimationSource({
    animationMode: () => useAnimationStore.getState().isAnimationMode,
    sample: (itemId, path) => sampleParameter(useAnimationStore.getState(), itemId, path),
    convertTrackValues: (itemId, path, convert) => useAnimationStore.getState().convertTrackValues(itemId, path, convert),
    openFunctions: openParameterMenu,
  });
  installDocumentParts({
    generateRegionKeyframes: (instance, track, project) => {
      const r = instance as PresetInstance;
      const t = track as AnimationTrack;
      const p = project as Partial<AnimationProject>;
      if (!r || typeof r.presetType !== 'string' || !t) return null;
      const keys = generateRegionKeyframes(r, { fps: p.frameRate ?? 60, range: regionHooks.rangeOf(t.effectId, t.parameterPath), projectDuration: p.duration }, () => mintId('keyframe'));
      return keys.length ? keys.map((k) => ({ id: k.id, timestamp: k.timestamp, value: k.value, interpolation: k.interpolation })) : null;
    },
    adoptAutomaticTracks: (project, items) => adoptAutomaticTracks(withParameterSteps(project as AnimationProject), items as StackItem[]),
    pausePlayback: () => useAnimationStore.getState().pause(),
  });
  clipboardHooks.clearLayerClipboard = () => {
    if (useLayerStackStore.getState().layerClipboard.length) useLayerStackStore.setState({ layerClipboard: [] });
  };
  publishKeyframedLayers(useAnimationStore.getState().project);
  useAnimationStore.subscribe((s, prior) => {
    if (s.project !== prior.project) publishKeyframedLayers(s.project);
    // A stopped Live run drives nothing: the panels show the stored or sampled values again.
    if (prior.timeline.isPlaying && !s.timeline.isPlaying) clearLaneValues();
  });
  // Copying layers empties the keyframe and preset-region clipboards.
  useLayerStackStore.subscribe((s, prior) => {
    if (s.layerClipboard !== prior.layerClipboard && s.layerClipboard.length) {
      const a = useAnimationStore.getState();
      if (a.keyframeClipboard || a.regionClipboard) useAnimationStore.setState({ keyframeClipboard: null, keyframeClipboardEntries: [], regionClipboard: null });
    }
  });
}
