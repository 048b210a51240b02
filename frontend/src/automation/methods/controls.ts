// Device and control-mapping methods: the audio input devices and MIDI ports, the control-input
// state with the mappings and settings, and adding, updating and removing mappings.
import { invoke } from '../../bridge';
import { controlSession } from '../../control-input/controller';
import { documentParts } from '../../documents/documentParts';
import { recordHistoryStep } from '../../history/historyStore';
import { useProjectStore } from '../../stores/projectStore';
import type { Params } from '../requests';
import { findLayer, isPlainObject, type MethodGroup } from './shared';
import { controlSnapshot } from './controlInput';
import { trackedValue } from './timeline';

function bindings(): Params[] {
  const list = documentParts().getControlBindings();
  return Array.isArray(list) ? (list.filter(isPlainObject) as Params[]) : [];
}

const targetOf = (binding: Params): Params => (isPlainObject(binding.target) ? binding.target : binding);

function targetNode(binding: Params): string | undefined {
  const target = targetOf(binding);
  const id = target.effectId ?? target.nodeId;
  return typeof id === 'string' ? id : undefined;
}

const MAPPING_UNAVAILABLE = 'Control mapping is unavailable.';
const PARAMETER_UNAVAILABLE = 'Control mapping parameter is unavailable';
const IDENTITY_KEPT = "A control mapping's identity cannot be changed.";

/** A parameter mapping's target must exist: its node, and the parameter at its path there. */
function checkParameterTarget(binding: Params): void {
  const node = targetNode(binding);
  const item = node === undefined ? null : findLayer(node);
  const path = targetOf(binding).parameterPath;
  if (!item || typeof path !== 'string') throw new Error(PARAMETER_UNAVAILABLE);
  try {
    trackedValue(item, path);
  } catch {
    throw new Error(PARAMETER_UNAVAILABLE);
  }
}

function editControlMapping(p: Params) {
  const action = p.action;
  const current = bindings();
  let next: Params[];
  if (action === 'remove') {
    // Removing a mapping the project does not hold changes nothing: it fails as an update of one does.
    if (!current.some((b) => b.id === p.id)) throw new Error(MAPPING_UNAVAILABLE);
    next = current.filter((b) => b.id !== p.id);
  } else if (action === 'add' || action === 'update') {
    const binding = isPlainObject(p.binding) ? structuredClone(p.binding) : {};
    // An update lays the given members over the mapping: the target checked is the merged one.
    let merged: Params = binding;
    if (action === 'add') {
      if (typeof binding.id !== 'string' || !binding.id) binding.id = crypto.randomUUID();
      next = [...current, binding];
    } else {
      const id = typeof p.id === 'string' ? p.id : binding.id;
      const prior = current.find((b) => b.id === id);
      if (!prior) throw new Error(MAPPING_UNAVAILABLE);
      if (binding.id !== undefined && binding.id !== id) throw new Error(IDENTITY_KEPT);
      merged = { ...prior, ...binding, id };
      next = current.map((b) => (b === prior ? merged : b));
    }
    // A transport action has no parameter to look for.
    if (targetOf(merged).kind !== 'transport') checkParameterTarget(merged);
  } else {
    throw new Error('Unknown control mapping action');
  }
  const parts = documentParts();
  const errors = parts.validateControls(next, parts.getControlInput());
  if (errors.length) throw new Error(errors.join(' '));
  parts.setControlBindings(next, parts.getControlInput());
  useProjectStore.getState().markDirty();
  recordHistoryStep('AI edited control mappings');
  return { bindings: structuredClone(next) };
}

export const controlMethods: MethodGroup = {
  list_creative_devices: async () => ({
    audio: await invoke('list_audio_input_devices'),
    // The port list as the inputs panel refreshes it: anything but a list fails, and malformed ports are left out.
    midi: await controlSession.listMidiPorts(),
  }),
  // The same snapshot as a configuration answers, with the recent input events the session polled.
  get_control_input_state: () => ({ ...controlSnapshot(), bindings: structuredClone(bindings()), settings: structuredClone(documentParts().getControlInput() ?? null) }),
  edit_control_mapping: editControlMapping,
};
