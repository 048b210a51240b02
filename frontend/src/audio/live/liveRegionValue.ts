// The value a Live run gives a driver region now: the native run's newest observation of it,
// else the value the page's own Live lane gave it in the playing run, else none.
import { observedValue } from '../drivers/liveObservations';
import { laneValue } from './liveLaneValues';

export interface RegionLiveValue {
  value: number;
  /** The timeline time of the frame that carried it; the page's Live lane does not tell it. */
  timeSeconds: number | null;
}

export function liveRegionValue(instanceId: string): RegionLiveValue | null {
  const native = observedValue(instanceId);
  if (native && Number.isFinite(native.value)) return { value: native.value, timeSeconds: native.timeSeconds };
  const lane = laneValue(instanceId);
  return lane === null ? null : { value: lane, timeSeconds: null };
}
