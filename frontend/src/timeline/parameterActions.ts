// What the parameter animation menu does to one parameter of one layer.
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { reportError } from '../shell/notify';
import { createLogger } from '../shell/logger';
import { regionHooks, useAnimationStore } from './animationStore';
import { readPath } from './valuePaths';
import { TRANSFORM_SHOWN_DEFAULTS } from '../components/inputs/TransformInputs';

const log = createLogger('quorvane::ui::timeline');
const LAYER_PATHS = new Set(['enabled', 'opacity']);
const LAYER_KINDS = new Set(['effect', 'group', 'portal', 'scene3d']);

/** The parameter's value as stored on the layer (layer-level paths on the layer itself; a 3D
 *  scene node keeps every value in its parameters); a transform member not stored yet reads as
 *  the value its control shows. */
export function parameterValue(item: StackItem, path: string): unknown {
  if (!LAYER_KINDS.has(item.kind)) return readPath(item.parameters, path);
  if (LAYER_PATHS.has(path)) return path === 'enabled' ? item.enabled !== false : (item.opacity ?? 1);
  if (path.startsWith('channelOpacity.') || path === 'mask.invert') return readPath(item, path);
  if (item.kind !== 'effect') return readPath(item, path);
  const stored = readPath(item.parameters, path);
  // A transform member the layer does not store yet is what its row shows.
  return stored === undefined && Object.hasOwn(TRANSFORM_SHOWN_DEFAULTS, path) ? TRANSFORM_SHOWN_DEFAULTS[path] : stored;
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
  const value = parameterValue(item, path);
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
