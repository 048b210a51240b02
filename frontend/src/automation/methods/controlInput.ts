// Control-input methods: connecting and disconnecting the MIDI/OSC session (owned by the client
// that connected it), the input setting that turns mappings on, and the MIDI or OSC regions of
// the timeline that follow an external input.
import { connectInputs, controlSession, disconnectInputs, mappingRuntime } from '../../control-input/controller';
import { useControlMappingStore } from '../../control-input/mappingStore';
import { editInputRegion as editRegionInput, inputProblem, PRESET_TYPE, REGION_TEXTS, regionKind, type MidiRegionInput, type OscRegionInput, type RegionKind } from '../../control-input/regions';
import { controllableTarget, valueToDriven, type ParameterTarget } from '../../config/controllableTargets';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useTimelineStore } from '../../stores/timelineStore';
import type { PresetInstance } from '../../timeline/types';
import { isExternalInputType } from '../../timeline/types';
import { clearOwner, markOwner, ownerOf, stopActions } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { isPlainObject, requireLayer, requiredObject, requiredText, timelinePath, type MethodGroup } from './shared';
import { trackedValue } from './timeline';

// A client's stop ends the session through the session object, so that its polling ends too.
stopActions.controlInput = async () => {
  mappingRuntime.turnOff();
  await controlSession.stop();
};

/** The control-input session as clients read it: its connection, its recent input events, the mappings' state and the saved settings. */
export function controlSnapshot() {
  return {
    phase: controlSession.phase,
    status: structuredClone(controlSession.status),
    error: controlSession.error,
    events: structuredClone(controlSession.events),
    healthy: controlSession.healthy,
    mappings: mappingRuntime.phase,
    settings: structuredClone(useControlMappingStore.getState().inputSettings),
  };
}

async function configureControlInput(p: Params, ctx: RequestContext) {
  if (p.connected === true) {
    const midiPortId = typeof p.midiPortId === 'string' && p.midiPortId ? p.midiPortId : null;
    const oscPort = typeof p.oscPort === 'number' ? p.oscPort : null;
    if (midiPortId === null && oscPort === null) throw new Error('Choose a MIDI device or OSC port before connecting');
    // The connection is the client's from its start: the client's stop while it connects makes the start give up.
    markOwner('controlInput', ctx.clientId);
    try {
      // The device is saved with its name, as the inputs panel saves the one chosen from its list.
      const port = midiPortId ? (await controlSession.listMidiPorts().catch(() => [])).find((d) => d.id === midiPortId) : undefined;
      // A stop while the ports were listed leaves nothing to start.
      if (ownerOf('controlInput') !== ctx.clientId) throw new Error('Control input did not start');
      await connectInputs(midiPortId ? (port ?? { id: midiPortId }) : null, oscPort);
      if (!controlSession.healthy) throw new Error(controlSession.error ?? 'Control input did not start');
    } catch (error) {
      if (ownerOf('controlInput') === ctx.clientId) clearOwner('controlInput');
      throw error;
    }
  } else if (p.connected === false) {
    clearOwner('controlInput');
    await disconnectInputs();
  }
  if (p.enabled === true) {
    await mappingRuntime.enable();
    useControlMappingStore.getState().updateInputSettings({ enabled: true });
  } else if (p.enabled === false) {
    mappingRuntime.turnOff();
    useControlMappingStore.getState().updateInputSettings({ enabled: false });
  }
  return controlSnapshot();
}

const INPUT_MEMBER = { midi: 'midiInput', osc: 'oscInput' } as const;

/** Runs a timeline edit; when the timeline refuses it, the project is put back as it was (no region lost, no empty track left). */
function keptOnRefusal(edit: () => void): void {
  const before = useTimelineStore.getState().project;
  try {
    edit();
  } catch (error) {
    useTimelineStore.setState({ project: before });
    throw error;
  }
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const MAX_PARAMETER_OPTIONS = 4096;

/** The shape of a new region's members, checked before anything changes. */
function checkRegionArguments(p: Params): void {
  if (p.value !== undefined && typeof p.value !== 'boolean' && !finite(p.value)) throw new Error('value must be a number or a boolean');
  const range = p.parameterRange;
  if (range !== undefined) {
    if (!isPlainObject(range)) throw new Error('parameterRange must be an object');
    if (!(finite(range.min) && finite(range.max) && range.min < range.max)) throw new Error('Parameter range must have min < max');
  }
  const options = p.parameterOptions;
  const optionsOk =
    Array.isArray(options) &&
    options.length >= 2 &&
    options.length <= MAX_PARAMETER_OPTIONS &&
    options.every((o) => typeof o === 'string' || finite(o));
  if (options !== undefined && !optionsOk) throw new Error(`parameterOptions must be a list of 2 to ${MAX_PARAMETER_OPTIONS} strings or numbers`);
  if (p.input !== undefined) requiredObject(p, 'input');
}

/** A new region's input as the timeline inspector makes it (no learned source, the parameter's range), with the given members laid over it. */
function newRegionInput(kind: RegionKind, target: ParameterTarget, path: string, given: Params): MidiRegionInput | OscRegionInput {
  const range = { min: target.min, max: target.max, invert: false, discrete: target.discrete };
  const base: Params = kind === 'midi' ? { range, mode: path === 'enabled' ? 'switch' : 'absolute' } : { inputRange: { min: 0, max: 1 }, range };
  return { ...base, ...structuredClone(given) } as unknown as MidiRegionInput | OscRegionInput;
}

function editInputRegion(p: Params) {
  const kind: RegionKind = p.kind === 'midi' ? 'midi' : 'osc';
  const member = INPUT_MEMBER[kind];
  const store = useTimelineStore;
  const project = store.getState().project;
  if (!project) throw new Error('No active timeline');
  if (store.getState().previewMode !== 'realtime') throw new Error(REGION_TEXTS.liveOnly);
  let instance: PresetInstance | undefined;
  if (typeof p.id === 'string' && p.id) {
    const region = project.presetInstances.find((r) => r.id === p.id);
    // A region takes the input of its own kind only: a MIDI region never holds an OSC input, nor the reverse.
    if (!region || !isExternalInputType(region.presetType) || regionKind(region) !== kind) throw new Error(REGION_TEXTS.unavailable(kind));
    // The input is all an edit changes: without one, the region's learned input would be wiped.
    const input = structuredClone(requiredObject(p, 'input')) as unknown as MidiRegionInput | OscRegionInput;
    // Checked against the region's parameter as the region inspector checks it.
    editRegionInput(region.id, kind, input, 'AI edited animation driver');
    instance = store.getState().project?.presetInstances.find((r) => r.id === region.id);
  } else {
    const effectId = requiredText(p, 'effectId');
    const path = timelinePath(requiredText(p, 'parameterPath'));
    const current = trackedValue(requireLayer(effectId), path);
    checkRegionArguments(p);
    const options = Array.isArray(p.parameterOptions) ? structuredClone(p.parameterOptions) : undefined;
    const target = controllableTarget(useLayerStackStore.getState().items, effectId, path, null, options);
    if (!target) throw new Error(REGION_TEXTS.parameter);
    if (!(project.duration > 0)) throw new Error(REGION_TEXTS.duration);
    const value = typeof p.value === 'boolean' ? (p.value ? 1 : 0) : finite(p.value) ? p.value : valueToDriven(target, current);
    if (!Number.isFinite(value)) throw new Error(REGION_TEXTS.parameter);
    const input = newRegionInput(kind, target, path, isPlainObject(p.input) ? p.input : {});
    const problem = inputProblem(kind, input, target);
    if (problem) throw new Error(problem);
    const range = p.parameterRange as { min: number; max: number } | undefined;
    withoutHistory(() =>
      keptOnRefusal(() => {
        const track = store.getState().getTrack(effectId, path) ?? store.getState().addTrack(effectId, path, undefined, current);
        instance = store.getState().addRegion({
          trackId: track.id,
          presetType: PRESET_TYPE[kind],
          parameters: {},
          startTime: 0,
          endTime: project.duration,
          baselineValue: value,
          overflow: 'clamp',
          loop: false,
          ...(range ? { parameterRange: { min: range.min, max: range.max } } : {}),
          ...(options ? { controlValueOptions: options } : {}),
          [member]: input,
        });
      }),
    );
    recordHistoryStep('AI applied animation driver');
  }
  return { instance: structuredClone(instance ?? null) };
}

export const controlInputMethods: MethodGroup = {
  configure_control_input: configureControlInput,
  edit_input_region: editInputRegion,
};
