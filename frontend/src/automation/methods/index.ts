// The page's method table: every group's methods under one dispatcher.
import type { MethodDispatcher } from '../requests';
import { audioMethods } from './audio';
import { benchmarkMethods } from './benchmark';
import { controlInputMethods } from './controlInput';
import { controlMethods } from './controls';
import { creativeMethods } from './creative';
import { documentMethods } from './documents';
import { driverMethods } from './drivers';
import { inspectionMethods } from './inspection';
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

/** The methods the page answers (beside `get_job` and `cancel_job`, handled before dispatch). */
export function pageMethods(): string[] {
  return [...table.keys()];
}

/** Runs a method as its row does: a method that answers at once answers here, without a promise. */
export const runMethod: MethodDispatcher = (method, params, ctx) => {
  const handler = table.get(method);
  if (!handler) throw new Error(`Unknown quorvane automation method "${method}"`);
  return handler(params, ctx);
};

/** Runs a method; always a promise of its answer. */
export const dispatchMethod = async (...args: Parameters<MethodDispatcher>): Promise<unknown> => runMethod(...args);
