// The live frame-rate measurement behind the canvas footer's readout: the canvas's own paints,
// or, while the native presenter shows the frames, the growth of its present sequence.
import { getNativeOwner, ownersEqual, type NativeOwner } from './nativeOwnership';
import { getNativePresentHealth, type NativePresentHealth } from './nativePresentCommands';

export const MEASURE_INTERVAL_MS = 250;
const RATE_WINDOW_MS = 1000;
const STALE_MS = 500;

const paints: number[] = [];

/** Records a canvas paint for the paint-rate counter. */
export function recordPaint(time: number): void {
  paints.push(time);
  while (paints.length > 0 && time - paints[0] > RATE_WINDOW_MS) paints.shift();
}

/**
 * Paints per second over the last second; 0 with fewer than two paints, none for 500 ms, or
 * paints that all carry the same (coarse) time, which measure no span at all.
 */
export function paintRate(now: number): number {
  if (paints.length < 2 || now - paints[paints.length - 1] > STALE_MS) return 0;
  const span = paints[paints.length - 1] - paints[0];
  return span > 0 ? ((paints.length - 1) * 1000) / span : 0;
}

/** The owner a health answer speaks for: its admission owner when known, else its own fields. */
function healthOwner(health: NativePresentHealth): NativeOwner {
  const admitted = health.admission?.state === 'known' ? health.admission.owner : null;
  return admitted ?? { session: health.session, epoch: health.epoch, handoffNonce: health.handoffNonce };
}

interface Sample {
  time: number;
  sequence: number;
}

/** Presents per second from the native presenter's health, one request at a time. */
export class NativePresentRateMeter {
  private samples: Sample[] = [];
  private owner: NativeOwner | null = null;
  private lastGrowth = 0;
  private inFlight = false;
  rate = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  private reset(owner: NativeOwner | null): void {
    this.samples = [];
    this.owner = owner;
    this.rate = 0;
  }

  /** One measuring step: asks for the health unless a request is still out. */
  async tick(): Promise<void> {
    if (this.inFlight) return;
    this.inFlight = true;
    let health: NativePresentHealth | null = null;
    try {
      health = await getNativePresentHealth();
    } catch {
      health = null;
    } finally {
      this.inFlight = false;
    }
    this.take(health);
  }

  private take(health: NativePresentHealth | null): void {
    const owner = getNativeOwner();
    if (!ownersEqual(owner, this.owner)) this.reset(owner);
    if (!owner || !health || !health.healthy || !ownersEqual(healthOwner(health), owner) || !Number.isFinite(health.presentSequence)) {
      this.reset(owner);
      return;
    }
    const time = this.now();
    const last = this.samples[this.samples.length - 1];
    if (last && health.presentSequence < last.sequence) this.samples = [];
    if (!last || health.presentSequence > last.sequence) this.lastGrowth = time;
    this.samples.push({ time, sequence: health.presentSequence });
    if (time - this.lastGrowth > STALE_MS) {
      this.rate = 0;
      return;
    }
    // The window starts at the newest sample at least one second old.
    let start = -1;
    for (let i = this.samples.length - 1; i >= 0; i -= 1) {
      if (time - this.samples[i].time >= RATE_WINDOW_MS) {
        start = i;
        break;
      }
    }
    if (start < 0) {
      this.rate = 0;
      return;
    }
    this.samples = this.samples.slice(start);
    const first = this.samples[0];
    this.rate = ((health.presentSequence - first.sequence) * 1000) / (time - first.time);
  }
}

export interface ReadoutInput {
  measuring: boolean;
  realtime: boolean;
  rate: number;
  projectRate: number | null;
  frameStep: number;
  fpsCap: number;
}

export interface Readout {
  text: string;
  tooltip: string;
  /** The readout's accessible name. */
  label: string;
  low: boolean;
}

/** What the frame-rate readout shows; null when there is nothing to show. */
export function frameRateReadout(input: ReadoutInput): Readout | null {
  const { measuring, realtime, rate, projectRate, frameStep, fpsCap } = input;
  if (measuring) {
    const step = realtime ? 1 : Math.max(1, Math.floor(frameStep || 1));
    const target = realtime
      ? Math.min(Math.max(1, fpsCap || 1), Math.max(1, projectRate ?? fpsCap ?? 1))
      : Math.max(1, projectRate ?? 1);
    const low = rate > 0 && rate < target / 2 / step;
    return {
      text: rate > 0 ? `${Math.round(rate)}fps` : '--fps',
      tooltip: low ? 'Live preview frame rate is less than 50% of target' : 'Live preview frame rate',
      label: 'Live preview frame rate',
      low,
    };
  }
  if (!projectRate) return null;
  return {
    text: `${projectRate}fps${frameStep > 1 ? ` ·${frameStep}` : ''}`,
    tooltip: 'Frame rate · frame step',
    label: 'Frame rate and frame step',
    low: false,
  };
}
