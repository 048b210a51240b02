// A live take as an analysis record: the frames captured while playing, resampled at the
// frame rate, with onsets and beats read from the frames' recent events.
import type { LiveAudioFrame } from '../drivers/liveSignal';
import type { AudioAnalysis, TimedStrength } from '../drivers/signals';
import { bandEdges } from '../drivers/driverPresets';

export interface CapturedFrame {
  /** Timeline time of the frame. */
  time: number;
  frame: LiveAudioFrame & { peak?: number };
}

export interface TakeAnalysis extends AudioAnalysis {
  sampleRate: number;
  windowSize: number;
  hopSize: number;
  peaks: number[];
}

const median = (values: number[]): number => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** Linear resampling of one series at times `t0 + i / rate`. */
function resample(times: number[], values: number[], count: number, rate: number): number[] {
  const out: number[] = [];
  let j = 0;
  for (let i = 0; i < count; i += 1) {
    const t = times[0] + i / rate;
    while (j < times.length - 2 && times[j + 1] < t) j += 1;
    const t0 = times[j];
    const t1 = times[j + 1] ?? t0;
    const f = t1 > t0 ? Math.min(1, Math.max(0, (t - t0) / (t1 - t0))) : 0;
    out.push(values[j] + ((values[j + 1] ?? values[j]) - values[j]) * f);
  }
  return out;
}

/** One resampled series per band (band-major, as the offline analysis keeps its bands). */
function resampleBands(times: number[], rows: number[][], count: number, rate: number): number[][] {
  const width = Math.min(...rows.map((r) => r.length));
  if (!Number.isFinite(width) || width <= 0) return [];
  return Array.from({ length: width }, (_, b) => resample(times, rows.map((r) => r[b]), count, rate));
}

/**
 * The analysis of a capture (times relative to the take's first frame), or null when fewer than
 * two usable frames make it up.
 */
export function takeAnalysis(capture: readonly CapturedFrame[]): TakeAnalysis | null {
  const usable = capture.filter((c) => Number.isFinite(c.time) && Number.isFinite(c.frame.rms));
  if (usable.length < 2) return null;
  const start = usable[0].time;
  const times = usable.map((c) => c.time - start);
  const intervals = times.slice(1).map((t, i) => t - times[i]).filter((d) => d > 0);
  const rate = Math.min(1000, Math.max(1, intervals.length ? 1 / median(intervals) : 1));
  const durationSecs = times[times.length - 1];
  const count = Math.max(2, Math.floor(durationSecs * rate) + 1);
  const step = 1 / rate;

  const onsets: TimedStrength[] = [];
  for (const c of usable) {
    for (const o of c.frame.recentOnsets) {
      const time = c.time - start - o.ageSecs;
      const near = onsets.find((x) => Math.abs(x.time - time) <= step);
      if (!near) onsets.push({ time, strength: o.strength });
      else if (o.strength > near.strength) Object.assign(near, { time, strength: o.strength });
    }
  }
  onsets.sort((a, b) => a.time - b.time);

  const byIndex = new Map<number, TimedStrength>();
  for (const c of usable) for (const b of c.frame.recentBeats) if (!byIndex.has(b.index)) byIndex.set(b.index, { time: c.time - start - b.ageSecs, strength: b.strength });
  const beats = [...byIndex.entries()].sort((a, b) => a[0] - b[0]).map(([, b]) => b);
  const beatIntervals = beats.slice(1).map((b, i) => b.time - beats[i].time).filter((d) => d > 0);
  const interval = beatIntervals.length ? median(beatIntervals) : 0;
  const tempo =
    interval > 0
      ? { bpm: 60 / interval, confidence: beats.reduce((s, b) => s + b.strength, 0) / beats.length, intervalSecs: interval, phaseSecs: ((beats[0].time % interval) + interval) % interval }
      : null;

  const detailed = usable.every((c) => c.frame.detailedBands?.length);
  return {
    sampleRate: 44100,
    windowSize: 2048,
    hopSize: 512,
    rateHz: rate,
    durationSecs,
    rms: resample(times, usable.map((c) => c.frame.rms), count, rate),
    peaks: resample(times, usable.map((c) => c.frame.peak ?? c.frame.rms), count, rate),
    bands: resampleBands(times, usable.map((c) => c.frame.bands), count, rate),
    bandEdgesHz: bandEdges(8),
    ...(detailed
      ? { detailedBands: resampleBands(times, usable.map((c) => c.frame.detailedBands!), count, rate), detailedBandEdgesHz: usable[0].frame.detailedBandEdgesHz ?? [] }
      : {}),
    onsets,
    beats,
    tempo,
  };
}
