// The values a native Live run reports for its live-audio bindings, kept for the driver
// previews: the running run's program, and per binding (instance id) only the newest observed
// value with its frame time (a binding the newest frame did not evaluate has none). Each
// observation is checked against the binding the run was started with; a preview subscribes to
// its own binding only, so a frame re-renders just the previews of the bindings it changes. The
// run's end clears every value.
import { useCallback, useSyncExternalStore } from 'react';
import { checkObservation, type NativeObservation, type ObservedBinding } from './nativeProgram';

export interface ObservedValue {
  value: number;
  /** The timeline time of the frame that carried it. */
  timeSeconds: number;
}

type Program = { readonly bindings: readonly ObservedBinding[] };

let active: { runId: number; program: Program } | null = null;
const values = new Map<string, ObservedValue>();
const listeners = new Map<string, Set<() => void>>();

function notify(ids: Iterable<string>): void {
  for (const id of [...ids]) for (const listener of [...(listeners.get(id) ?? [])]) listener();
}

function clear(): void {
  const ids = [...values.keys()];
  values.clear();
  notify(ids);
}

/** A native run with live-audio bindings starts: its values replace any earlier run's. */
export function beginLiveObservations(runId: number, program: Program): void {
  clear();
  active = { runId, program };
}

/**
 * One frame's observations of run `runId`: null once every one names an authored binding and
 * is kept as that binding's newest value, else the refusal text (nothing of the frame is kept).
 * Observations of a run that is not the running one are ignored.
 */
export function observeLiveAudio(runId: number, timeSeconds: number, observations: readonly NativeObservation[]): string | null {
  if (!active || active.runId !== runId) return null;
  for (const o of observations) {
    const refusal = checkObservation(active.program, o);
    if (refusal) return refusal;
  }
  // A binding the frame did not evaluate (its region does not hold the frame) shows nothing.
  const changed = new Set(observations.map((o) => o.instanceId));
  for (const id of values.keys()) {
    if (!changed.has(id)) {
      values.delete(id);
      changed.add(id);
    }
  }
  for (const o of observations) values.set(o.instanceId, { value: o.value, timeSeconds });
  notify(changed);
  return null;
}

/** Run `runId` ended: its values are gone. A later run's are left alone. */
export function endLiveObservations(runId: number): void {
  if (!active || active.runId !== runId) return;
  active = null;
  clear();
}

export function observedValue(instanceId: string): ObservedValue | null {
  return values.get(instanceId) ?? null;
}

export function subscribeObservedValue(instanceId: string, listener: () => void): () => void {
  let set = listeners.get(instanceId);
  if (!set) listeners.set(instanceId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(instanceId);
  };
}

/** The newest value the running native run observed for the binding, or null. */
export function useObservedValue(instanceId: string): ObservedValue | null {
  const subscribe = useCallback((listener: () => void) => subscribeObservedValue(instanceId, listener), [instanceId]);
  return useSyncExternalStore(subscribe, () => observedValue(instanceId));
}
