// The page's method table: every group's methods under one dispatcher, which turns away the
// edits of a document that is being closed or replaced.
import { isDocumentReplacing } from '../../documents/projectActions';
import type { MethodDispatcher, ReadingStart } from '../requests';
import { audioMethods } from './audio';
import { benchmarkMethods } from './benchmark';
import { controlInputMethods } from './controlInput';
import { controlMethods } from './controls';
import { creativeMethods } from './creative';
import { DOCUMENT_REPLACING, documentMethods } from './documents';
import { driverMethods } from './drivers';
import { inspectionMethods, statusReadings } from './inspection';
import { layerMethods } from './layers';
import { measurementMethods } from './measurement';
import { outputMethods } from './outputs';
import { libraryMethods } from './library';
import { renderingMethods } from './rendering';
import { sceneMethods } from './scenes';
import type { MethodGroup } from './shared';
import { timelineMethods } from './timeline';

export const METHOD_GROUPS: Record<string, MethodGroup> = {
  inspection: inspectionMethods,
  documents: documentMethods,
  layers: layerMethods,
  timeline: timelineMethods,
  drivers: driverMethods,
  rendering: renderingMethods,
  library: libraryMethods,
  scenes: sceneMethods,
  measurement: measurementMethods,
  benchmark: benchmarkMethods,
  audio: audioMethods,
  controls: controlMethods,
  controlInput: controlInputMethods,
  creative: creativeMethods,
  outputs: outputMethods,
};

const table = new Map<string, MethodGroup[string]>();
for (const group of Object.values(METHOD_GROUPS)) for (const [name, handler] of Object.entries(group)) table.set(name, handler);

/** The methods that edit the open document: its layers and selection, animation, audio, control mappings or canvas. */
export const DOCUMENT_EDITS = new Set([
  'set_canvas',
  'import_media',
  'clear_stack',
  'undo',
  'redo',
  'update_creative_document',
  'add_effect',
  'update_effect_params',
  'update_layer_composite',
  'update_scene3d',
  'update_scene3d_node',
  'set_selection',
  'group_layers',
  'ungroup_layers',
  'reorder_layers',
  'remove_layers',
  'duplicate_layers',
  'rename_layer',
  'edit_mask',
  'add_portal_pair',
  'apply_preset',
  'create_scene3d',
  'apply_creative_asset',
  'set_timeline',
  'set_preview_mode',
  'set_view_mode',
  'set_keyframe',
  'remove_keyframe',
  'apply_driver',
  'update_driver',
  'remove_driver',
  'set_audio_source',
  'select_audio_input',
  'edit_audio_clip',
  'set_audio_controls',
  'edit_audio_input',
  'configure_control_input',
  'edit_control_mapping',
  'edit_input_region',
]);

/** The methods the page answers (beside `get_job` and `cancel_job`, handled before dispatch). */
export function pageMethods(): string[] {
  return [...table.keys()];
}

/** Runs a method as its row does: a method that answers at once answers here, without a promise. */
export const runMethod: MethodDispatcher = (method, params, ctx) => {
  const handler = table.get(method);
  if (!handler) throw new Error(`Unknown quorvane automation method "${method}"`);
  // While the person closes or replaces the document, an edit would land on the one that goes
  // (or on one half restored) and vanish with it: none is made.
  if (DOCUMENT_EDITS.has(method) && isDocumentReplacing()) throw new Error(DOCUMENT_REPLACING);
  return handler(params, ctx);
};

/** The native readings a method takes that change nothing (asked beside its request's liveness check). */
const READINGS = new Map<string, () => unknown>([['status', statusReadings]]);

export const startMethodReadings: ReadingStart = (method) => READINGS.get(method)?.();

/** Runs a method; always a promise of its answer. */
export const dispatchMethod = async (...args: Parameters<MethodDispatcher>): Promise<unknown> => runMethod(...args);
