// The live values the page's own Live lane gives the audio driver regions, kept for the
// parameter panels: per region (instance id) the newest value of the newest frame, stamped
// with the Live run it came in for. A region the newest frame did not drive has none, and a
// value of a run that is no longer the playing one is not read. Listeners hear of a frame only
// when it changes a value.
import { liveRun } from '../../timeline/playback/liveValues';
import type { LiveDriverValue } from './liveDrivers';

let run = 0;
const values = new Map<string, number>();
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** One frame's live values: they replace the earlier frame's. */
export function publishLaneValues(frame: readonly LiveDriverValue[]): void {
  const next = new Map<string, number>();
  for (const v of frame) if (Number.isFinite(v.value)) next.set(v.instanceId, v.value);
  const sameRun = run === liveRun.current;
  run = liveRun.current;
  if (sameRun && next.size === values.size && [...next].every(([id, v]) => values.get(id) === v)) return;
  values.clear();
  for (const [id, v] of next) values.set(id, v);
  notify();
}

/** Live audio no longer drives the regions (the Live run stopped): every value is gone. */
export function clearLaneValues(): void {
  if (!values.size) return;
  values.clear();
  notify();
}

/** The region's live value in the playing Live run, or null. */
export function laneValue(instanceId: string): number | null {
  if (run !== liveRun.current) return null;
  return values.get(instanceId) ?? null;
}

/** Calls back when a live value may have changed; answers the unsubscribe. */
export function subscribeLaneValues(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
