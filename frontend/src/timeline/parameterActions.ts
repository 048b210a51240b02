// What the parameter animation menu does to one parameter of one layer.
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { reportError } from '../shell/notify';
import { createLogger } from '../shell/logger';
import { regionHooks, useAnimationStore } from './animationStore';
import { readPath } from './valuePaths';
import { TRANSFORM_SHOWN_DEFAULTS } from '../components/inputs/TransformInputs';
import { animationSource } from '../components/effects/animationSource';

const log = createLogger('quorvane::ui::timeline');
const LAYER_PATHS = new Set(['enabled', 'opacity']);
const LAYER_KINDS = new Set(['effect', 'group', 'portal', 'scene3d']);
const CHANNEL_PATHS = new Set(['channelOpacity.red', 'channelOpacity.green', 'channelOpacity.blue', 'channelOpacity.alpha']);

/** The parameter's value as stored on the layer (layer-level paths on the layer itself; a 3D
 *  scene node keeps every value in its parameters); a transform member, a colour channel's
 *  opacity or a mask's invert not stored yet reads as the value its control shows. */
export function parameterValue(item: StackItem, path: string): unknown {
  if (!LAYER_KINDS.has(item.kind)) return readPath(item.parameters, path);
  if (LAYER_PATHS.has(path)) return path === 'enabled' ? item.enabled !== false : (item.opacity ?? 1);
  if (CHANNEL_PATHS.has(path)) return readPath(item, path) ?? 1;
  if (path === 'mask.invert') return item.mask !== null && typeof item.mask === 'object' ? (readPath(item, path) ?? false) : undefined;
  if (path.startsWith('channelOpacity.')) return readPath(item, path);
  if (item.kind !== 'effect') return readPath(item, path);
  const stored = readPath(item.parameters, path);
  // A transform member the layer does not store yet is what its row shows.
  return stored === undefined && Object.hasOwn(TRANSFORM_SHOWN_DEFAULTS, path) ? TRANSFORM_SHOWN_DEFAULTS[path] : stored;
}

/**
 * The value the parameter's control shows: while the parameter is animated, the value sampled
 * at the playhead (the control is read-only then and the stored value is not shown), unless
 * that value is missing, not finite or of another type than the stored one.
 */
export function shownParameterValue(item: StackItem, path: string): unknown {
  const stored = parameterValue(item, path);
  const sampled = animationSource.sample(item.id, path);
  const v = sampled.value;
  if (!sampled.animated || v === undefined || (typeof v === 'number' && !Number.isFinite(v))) return stored;
  return stored === undefined || typeof v === typeof stored ? v : stored;
}

export function itemOf(itemId: string): StackItem | null {
  return findItem(useLayerStackStore.getState().items, itemId);
}

/** Runs a store operation, showing its failure as an error notification. */
function reportFailure(what: string, err: unknown): void {
  reportError(what, err instanceof Error ? err.message : String(err), err, { target: 'quorvane::ui::timeline' });
}

export function guarded<T>(what: string, action: () => T): T | undefined {
  try {
    return action();
  } catch (err) {
    reportFailure(what, err);
    return undefined;
  }
}

/** The error report of a keyframe paste that failed. */
export function pasteFailed(err: unknown): void {
  reportFailure('Could not paste keyframe', err);
}

/** The parameter's track, made with the parameter's discrete step when it has none yet. */
export function trackOf(itemId: string, path: string, value: unknown) {
  return useAnimationStore.getState().addTrack(itemId, path, regionHooks.stepOf(itemId, path), value);
}

export function addKeyframeAtPlayhead(itemId: string, path: string): void {
  const item = itemOf(itemId);
  const s = useAnimationStore.getState();
  if (!item || !s.project) return;
  const value = shownParameterValue(item, path);
  if (value === undefined || (typeof value === 'number' && !Number.isFinite(value))) {
    log.warn('refusing to add keyframe with non-finite value', { itemId, path });
    return;
  }
  guarded('Could not add keyframe', () => {
    const track = trackOf(itemId, path, value);
    const key = useAnimationStore.getState().addKeyframe(track.id, s.timeline.currentTime, value, 'linear');
    if (key) useAnimationStore.getState().selectKeyframes([{ trackId: track.id, keyframeId: key.id }]);
  });
}

export function applyPresetTo(itemId: string, path: string, presetType: string): void {
  const item = itemOf(itemId);
  if (!item) return;
  guarded('Could not apply animation preset', () => useAnimationStore.getState().applyPreset(itemId, path, presetType, parameterValue(item, path)));
}
