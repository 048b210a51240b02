// Tap tempo: a BPM and phase from taps at audio times.

export interface TapResult {
  bpm: number;
  phaseSecs: number;
  confidence: number;
}

const MAX_GAP = 2.5;
const KEPT = 8;

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
}

export class TapTempo {
  private taps: number[] = [];

  get count(): number {
    return this.taps.length;
  }

  reset(): void {
    this.taps = [];
  }

  /** Adds a tap; a tap more than 2.5 s after the previous one, or not after it, starts a new series. */
  tap(time: number): TapResult | null {
    const last = this.taps[this.taps.length - 1];
    if (last === undefined || !(time > last) || time - last > MAX_GAP) this.taps = [];
    this.taps.push(time);
    if (this.taps.length > KEPT) this.taps = this.taps.slice(-KEPT);
    return tapResult(this.taps);
  }
}

export function tapResult(taps: number[]): TapResult | null {
  if (taps.length < 3) return null;
  const intervals = taps.slice(1).map((t, i) => t - taps[i]!).filter((d) => d >= 60 / 240 && d <= 60 / 40);
  if (intervals.length < 2) return null;
  const mid = median(intervals);
  const near = intervals.filter((d) => Math.abs(d - mid) <= 0.2 * mid);
  if (near.length < 2) return null;
  const period = median(near);
  const offsets = taps.map((t) => {
    let o = t % period;
    if (o >= period / 2) o -= period;
    if (o < -period / 2) o += period;
    return o;
  });
  let phase = median(offsets) % period;
  if (phase < 0) phase += period;
  const distance = (t: number) => {
    const d = Math.abs((((t - phase) % period) + period) % period);
    return Math.min(d, period - d);
  };
  const meanDistance = taps.reduce((s, t) => s + distance(t), 0) / taps.length;
  const confidence = Math.min(1, Math.max(0, 1 - meanDistance / (0.25 * period)));
  return { bpm: Math.round((60 / period) * 100) / 100, phaseSecs: Math.round(phase * 10000) / 10000, confidence };
}

/** The driver parameters a tap result sets. */
export function tapParameters(result: TapResult): Record<string, unknown> {
  return { hitSource: 'beat', useBeatGrid: true, beatGridMode: 'manual', manualBpm: result.bpm, manualPhaseSecs: result.phaseSecs };
}
