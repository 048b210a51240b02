// Control-input methods: connecting and disconnecting the MIDI/OSC session (owned by the client
// that connected it), the input setting that turns mappings on, and the MIDI or OSC regions of
// the timeline that follow an external input.
import { connectInputs, controlSession, disconnectInputs, mappingRuntime } from '../../control-input/controller';
import { useControlMappingStore } from '../../control-input/mappingStore';
import { REGION_TEXTS, regionKind } from '../../control-input/regions';
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useTimelineStore } from '../../stores/timelineStore';
import type { PresetInstance } from '../../timeline/types';
import { isExternalInputType } from '../../timeline/types';
import { clearOwner, markOwner, stopActions } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { isPlainObject, requireLayer, requiredObject, requiredText, timelinePath, type MethodGroup } from './shared';
import { trackedValue } from './timeline';

// A client's stop ends the session through the session object, so that its polling ends too.
stopActions.controlInput = async () => {
  mappingRuntime.turnOff();
  await controlSession.stop();
};

function controlSnapshot() {
  return {
    phase: controlSession.phase,
    status: structuredClone(controlSession.status),
    error: controlSession.error,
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
    await connectInputs(midiPortId ? { id: midiPortId } : null, oscPort);
    if (!controlSession.healthy) throw new Error(controlSession.error ?? 'Control input did not start');
    markOwner('controlInput', ctx.clientId);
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

function editInputRegion(p: Params) {
  const kind = p.kind === 'midi' ? 'midi' : 'osc';
  const member = INPUT_MEMBER[kind];
  const input = isPlainObject(p.input) ? structuredClone(p.input) : {};
  const store = useTimelineStore;
  const project = store.getState().project;
  if (!project) throw new Error('No active timeline');
  let instance: PresetInstance | undefined;
  if (typeof p.id === 'string' && p.id) {
    const region = project.presetInstances.find((r) => r.id === p.id);
    if (!region || !isExternalInputType(region.presetType)) throw new Error('Unknown driver');
    // A region takes the input of its own kind only: a MIDI region never holds an OSC input, nor the reverse.
    if (regionKind(region) !== kind) throw new Error(REGION_TEXTS.unavailable(kind));
    // The input is all an edit changes: without one, the region's learned input would be wiped.
    requiredObject(p, 'input');
    // External regions are never regenerated in place: the region is put back whole with its new input.
    const target = project.tracks.find((t) => t.id === region.trackId);
    if (!target) throw new Error('Unknown driver');
    withoutHistory(() =>
      keptOnRefusal(() => {
        store.getState().deleteRegions([region.id]);
        // A track left without keyframes or regions goes with its last region; it comes back for the new one.
        const s = store.getState();
        const track = s.getTrack(target.effectId, target.parameterPath) ?? s.addTrack(target.effectId, target.parameterPath, undefined, region.baselineValue);
        s.addRegion({ ...structuredClone(region), trackId: track.id, [member]: input });
      }),
    );
    recordHistoryStep('AI edited animation driver');
    instance = store.getState().project?.presetInstances.find((r) => r.id === region.id);
  } else {
    const effectId = requiredText(p, 'effectId');
    const path = timelinePath(requiredText(p, 'parameterPath'));
    const current = trackedValue(requireLayer(effectId), path);
    const value = typeof p.value === 'number' || typeof p.value === 'boolean' ? p.value : current;
    const baseline = typeof value === 'boolean' ? (value ? 1 : 0) : Number(value);
    const range = p.parameterRange;
    if (isPlainObject(range) && !(typeof range.min === 'number' && typeof range.max === 'number' && range.min < range.max))
      throw new Error('Parameter range must have min < max');
    withoutHistory(() =>
      keptOnRefusal(() => {
        const track = store.getState().getTrack(effectId, path) ?? store.getState().addTrack(effectId, path, undefined, current);
        instance = store.getState().addRegion({
          trackId: track.id,
          presetType: kind === 'midi' ? 'midi-input' : 'osc-input',
          parameters: {},
          startTime: 0,
          endTime: project.duration,
          baselineValue: Number.isFinite(baseline) ? baseline : 0,
          overflow: 'clamp',
          loop: false,
          ...(isPlainObject(range) ? { parameterRange: { min: range.min as number, max: range.max as number } } : {}),
          ...(Array.isArray(p.parameterOptions) ? { controlValueOptions: structuredClone(p.parameterOptions) } : {}),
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
