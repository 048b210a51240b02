// Animation driver methods: preset regions that drive a numeric parameter over a span of the
// timeline, with the driver parameter check, and their removal.
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { defaultParameters, presetDefinition } from '../../timeline/presets';
import type { PresetInstance } from '../../timeline/types';
import type { Params } from '../requests';
import { findLayer, isPlainObject, requiredText, timelinePath, type MethodGroup } from './shared';
import { trackedValue } from './timeline';

const OPTIONAL_MEMBERS = [
  'name', 'parameterRange', 'overflow', 'disabled', 'linkedPresetType', 'linkedPresetParameters', 'linkedPresetTimeWarpAmount',
  'linkedPresetDuration', 'audioDriverMode', 'motionBaseRate', 'motionAudioRate', 'motionHitDelta', 'motionHitResponse',
  'motionHitAccelSec', 'motionHitDecelSec', 'motionDirection', 'motionShape', 'loop',
] as const;

/** What an update may change beside the preset, its parameters and its span: the base value too. */
const UPDATE_MEMBERS = [...OPTIONAL_MEMBERS, 'baselineValue'] as const;

/** The given parameters laid over the preset's defaults, each checked against its definition. */
export function checkedDriverParameters(presetType: string, given: unknown): Record<string, unknown> {
  const definition = presetDefinition(presetType);
  if (!definition) throw new Error('Unknown animation preset');
  const out = { ...defaultParameters(presetType) };
  for (const [name, value] of Object.entries(isPlainObject(given) ? given : {})) {
    const known = definition.parameters.find((p) => p.key === name);
    const bad = () => new Error(`Invalid preset parameter ${name}`);
    if (!known || typeof value !== typeof known.defaultValue) throw bad();
    if (known.options && !known.options.includes(value as string)) throw bad();
    if (typeof value === 'number') {
      const min = known.typedMin ?? known.min;
      const max = known.typedMax ?? known.max;
      if (!Number.isFinite(value) || (min !== undefined && value < min) || (max !== undefined && value > max)) throw bad();
    }
    out[name] = value;
  }
  return out;
}

/** A given parameter range is an object whose min lies below its max. */
function checkParameterRange(range: unknown): void {
  if (range === undefined) return;
  if (!(isPlainObject(range) && typeof range.min === 'number' && typeof range.max === 'number' && range.min < range.max))
    throw new Error('Parameter range must have min < max');
}

/**
 * A linked motion names a preset outside the audio category, with parameters that pass its
 * check; an empty name links none.
 */
function checkLinkedMotion(p: Params): void {
  if (typeof p.linkedPresetType !== 'string' || p.linkedPresetType === '') return;
  const linked = presetDefinition(p.linkedPresetType);
  if (!linked || linked.category === 'audio') throw new Error('Linked motion requires a non-audio animation preset');
  checkedDriverParameters(p.linkedPresetType, p.linkedPresetParameters);
}

function applyDriver(p: Params) {
  const presetType = requiredText(p, 'presetType');
  const definition = presetDefinition(presetType);
  if (!definition) throw new Error('Unknown animation preset');
  const effectId = requiredText(p, 'effectId');
  const path = timelinePath(requiredText(p, 'parameterPath'));
  const node = findLayer(effectId);
  if (!node) throw new Error(`LAYER_NOT_FOUND: ${effectId}`);
  const current = trackedValue(node, path);
  if (typeof current !== 'number') throw new Error('Drivers require a numeric parameter');
  const store = useTimelineStore;
  const project = store.getState().project;
  const { startTime, endTime } = p;
  if (!project || typeof startTime !== 'number' || typeof endTime !== 'number' || !(startTime >= 0 && startTime < endTime && endTime <= project.duration))
    throw new Error('Invalid driver region');
  if (definition.category === 'audio' && !store.getState().audioSource) throw new Error('Attach an audio source first');
  const parameters = checkedDriverParameters(presetType, p.parameters);
  checkParameterRange(p.parameterRange);
  checkLinkedMotion(p);
  // An empty linked preset is no link: the region is made without one.
  const extra = Object.fromEntries(
    OPTIONAL_MEMBERS.filter((k) => p[k] !== undefined && !(k === 'linkedPresetType' && p[k] === '')).map((k) => [k, structuredClone(p[k])]),
  );
  let instance: PresetInstance | null = null;
  withoutHistory(() => {
    const before = store.getState().project;
    const existing = store.getState().getTrack(effectId, path);
    const track = existing ?? store.getState().addTrack(effectId, path, undefined, current);
    try {
      instance = store.getState().addRegion({
        trackId: track.id,
        presetType,
        parameters,
        startTime,
        endTime,
        baselineValue: typeof p.baselineValue === 'number' ? p.baselineValue : current,
        overflow: definition.defaultOverflow,
        loop: definition.loops,
        ...extra,
      } as Omit<PresetInstance, 'id'>);
    } catch {
      instance = null;
    }
    // A refused driver leaves no empty track behind.
    if (!instance && !existing) store.setState({ project: before });
  });
  if (!instance) throw new Error('Unable to create driver');
  recordHistoryStep('AI applied animation driver');
  return { instance: structuredClone(instance) };
}

/**
 * The linked-motion fields an update sets, after checking them: an empty linked preset unlinks
 * the base motion (the region keeps its linked parameters, as the inspector does); another
 * linked preset starts from its own defaults unless the update gives its parameters; given
 * parameters are checked against the linked preset the region keeps or takes.
 */
function linkedFields(region: PresetInstance, updates: Params): Partial<PresetInstance> {
  const type = updates.linkedPresetType;
  if (type === '') return { linkedPresetType: undefined, linkedPresetParameters: region.linkedPresetParameters };
  if (type === undefined && updates.linkedPresetParameters === undefined) return {};
  checkLinkedMotion({ linkedPresetType: type ?? region.linkedPresetType, linkedPresetParameters: updates.linkedPresetParameters });
  if (typeof type === 'string' && type !== region.linkedPresetType && updates.linkedPresetParameters === undefined)
    return { linkedPresetParameters: defaultParameters(type) };
  return {};
}

function updateDriver(p: Params) {
  const id = requiredText(p, 'id');
  const store = useTimelineStore;
  const project = store.getState().project;
  const region = project?.presetInstances.find((r) => r.id === id);
  if (!project || !region) throw new Error('Unknown driver');
  const updates = isPlainObject(p.updates) ? p.updates : {};
  const presetType = typeof updates.presetType === 'string' ? updates.presetType : region.presetType;
  const base = presetType === region.presetType ? region.parameters : defaultParameters(presetType);
  const parameters = { ...checkedDriverParameters(presetType, { ...base, ...(isPlainObject(updates.parameters) ? updates.parameters : {}) }) };
  const startTime = typeof updates.startTime === 'number' ? updates.startTime : region.startTime;
  const endTime = typeof updates.endTime === 'number' ? updates.endTime : region.endTime;
  if (!(startTime >= 0 && startTime < endTime && endTime <= project.duration)) throw new Error('Invalid driver region');
  checkParameterRange(updates.parameterRange);
  const linked = linkedFields(region, updates);
  const extra = Object.fromEntries(UPDATE_MEMBERS.filter((k) => updates[k] !== undefined).map((k) => [k, structuredClone(updates[k])]));
  withoutHistory(() => store.getState().updateRegion(id, { ...extra, ...linked, presetType, parameters, startTime, endTime } as Partial<PresetInstance>));
  recordHistoryStep('AI edited animation driver');
  return { instance: structuredClone(store.getState().project?.presetInstances.find((r) => r.id === id) ?? null) };
}

function removeDriver(p: Params) {
  const id = requiredText(p, 'id');
  const store = useTimelineStore;
  if (!store.getState().project?.presetInstances.some((r) => r.id === id)) throw new Error('Unknown driver');
  store.getState().deleteRegions([id]);
  return { removed: true };
}

export const driverMethods: MethodGroup = {
  apply_driver: applyDriver,
  update_driver: updateDriver,
  remove_driver: removeDriver,
};
