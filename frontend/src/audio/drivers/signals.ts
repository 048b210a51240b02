// The signal rules of audio drivers: shaping and the envelope follower, the driver's signal
// read from an offline analysis or from a live frame, the beat grid, and baking a driver
// region into keyframes in direct and motion mode.

export interface Envelope {
  attackSec: number;
  decaySec: number;
  /** A fraction (percent ÷ 100). */
  gain: number;
  /** A fraction (percent ÷ 100). */
  floor: number;
}

export type AudioFeature = 'rms' | 'band' | 'bandRange' | 'onset' | 'drum' | 'beat';
export type DrumHitSource = 'kick' | 'snare' | 'hihat' | 'custom';

export interface AudioSource {
  kind: 'audio';
  feature: AudioFeature;
  band?: number;
  bandLowHz?: number;
  bandHighHz?: number;
  drumHitSource?: DrumHitSource;
  beatInterval?: number;
  beatSubdivision?: number;
  beatGridMode?: 'auto' | 'manual';
  manualBpm?: number;
  manualPhaseSecs?: number;
  envelope: Envelope;
}

export interface MotionOptions {
  baseRatePctPerSec: number;
  audioRatePctPerSec: number;
  hitDeltaPct: number;
  hitResponse: 'jump' | 'smooth';
  hitAccelSec: number;
  hitDecelSec: number;
  direction: 'forward' | 'reverse';
  shape: 'ramp';
  fixedHitStrength: boolean;
}

export const DEFAULT_MOTION: MotionOptions = {
  baseRatePctPerSec: 10,
  audioRatePctPerSec: 40,
  hitDeltaPct: 10,
  hitResponse: 'jump',
  hitAccelSec: 0.08,
  hitDecelSec: 0.18,
  direction: 'forward',
  shape: 'ramp',
  fixedHitStrength: false,
};

export interface TimedStrength {
  time: number;
  strength: number;
}

export interface AudioAnalysis {
  rateHz: number;
  durationSecs: number;
  rms: number[];
  bands: number[][];
  bandEdgesHz: number[];
  detailedBands?: number[][];
  detailedBandEdgesHz?: number[];
  onsets: TimedStrength[];
  drumHits?: Partial<Record<'kick' | 'snare' | 'hihat', TimedStrength[]>>;
  beats: TimedStrength[];
  tempo?: { bpm: number; confidence: number; intervalSecs: number; phaseSecs: number } | null;
}

/** The audio clip and its place on the timeline. */
export interface AudioPlacement {
  offsetSec: number;
  clipStartSec?: number;
  clipEndSec?: number;
}

/** A manual beat grid (the driver's own BPM and phase, or a manual master tempo). */
export interface ManualGrid {
  bpm: number;
  phaseSecs: number;
}

const HIT_CUTOFF = Math.log(1000); // the age factor stays above 0.001 for age < decay × ln 1000

export function shapeSignal(x: number, gain: number, floor: number): number {
  const v = (x * gain - floor) / Math.max(0.000001, 1 - floor);
  return Math.min(1, Math.max(0, v));
}

export class EnvelopeFollower {
  y = 0;
  step(x: number, dt: number, env: Pick<Envelope, 'attackSec' | 'decaySec'>): number {
    const constant = x > this.y ? env.attackSec : env.decaySec;
    if (constant <= 0) this.y = x;
    else this.y += (x - this.y) * (1 - Math.exp(-dt / constant));
    return this.y;
  }
}

function sampleSeries(series: number[] | undefined, position: number): number {
  if (!series || series.length === 0 || position < 0) return 0;
  const p = Math.min(series.length - 1, position);
  const i = Math.floor(p);
  const f = p - i;
  const a = series[i] ?? 0;
  const b = series[Math.min(series.length - 1, i + 1)] ?? a;
  return a + (b - a) * f;
}

/** The overlap-weighted mean of the bands that intersect [low, high] Hz. */
export function bandRangeEnergy(values: number[], edges: number[], lowHz: number, highHz: number): number {
  const lo = Math.min(lowHz, highHz);
  const hi = Math.max(lowHz, highHz);
  let sum = 0;
  let weight = 0;
  for (let k = 0; k < values.length && k + 1 < edges.length; k += 1) {
    const overlap = Math.min(hi, edges[k + 1]!) - Math.max(lo, edges[k]!);
    if (overlap <= 0) continue;
    sum += (values[k] ?? 0) * overlap;
    weight += overlap;
  }
  return weight > 0 ? sum / weight : 0;
}

function bandsAt(a: AudioAnalysis, position: number): { values: number[]; edges: number[] } {
  const detailed = a.detailedBands && a.detailedBands.length > 0 && a.detailedBandEdgesHz && a.detailedBandEdgesHz.length > a.detailedBands.length;
  const series = detailed ? a.detailedBands! : a.bands;
  const edges = detailed ? a.detailedBandEdgesHz! : a.bandEdgesHz;
  return { values: series.map((s) => sampleSeries(s, position)), edges };
}

/** The largest strength × e^(−age ÷ decay) over hits at or before `t`. */
export function hitValue(hits: TimedStrength[], t: number, decay: number): number {
  let best = 0;
  const horizon = decay * HIT_CUTOFF;
  for (const h of hits) {
    const age = t - h.time;
    if (age < 0 || age > horizon) continue;
    best = Math.max(best, h.strength * Math.exp(-age / Math.max(1e-9, decay)));
  }
  return best;
}

/**
 * Whether the hits lie in time order, all at finite times: then the hits at or before a time
 * are the ones before some index, and a walk over rising times needs to look at each once.
 */
function inTimeOrder(hits: readonly TimedStrength[]): boolean {
  for (let i = 0; i < hits.length; i += 1) {
    const t = hits[i]!.time;
    if (!Number.isFinite(t) || (i > 0 && t < hits[i - 1]!.time)) return false;
  }
  return true;
}

/**
 * `hitValue` over times that rise (a bake's frames): each call looks only at the hits inside
 * the decay horizon. Hits out of time order, an earlier time or NaN take the plain search.
 */
function hitValueWalk(hits: TimedStrength[], decay: number): (t: number) => number {
  if (!inTimeOrder(hits)) return (t) => hitValue(hits, t, decay);
  const horizon = decay * HIT_CUTOFF;
  let lo = 0; // hits before lo are older than the horizon
  let hi = 0; // hits from hi on lie after the last time asked
  let last = -Infinity;
  return (t) => {
    if (!(t >= last)) {
      if (Number.isNaN(t)) return hitValue(hits, t, decay);
      lo = 0;
      hi = 0;
    }
    last = t;
    while (hi < hits.length && !(hits[hi]!.time > t)) hi += 1;
    while (lo < hi && t - hits[lo]!.time > horizon) lo += 1;
    let best = 0;
    for (let i = lo; i < hi; i += 1) {
      const h = hits[i]!;
      const age = t - h.time;
      if (age < 0 || age > horizon) continue;
      best = Math.max(best, h.strength * Math.exp(-age / Math.max(1e-9, decay)));
    }
    return best;
  };
}

/** Onsets reweighted by the band-range energy at their time, normalised to the strongest, those ≥ 0.08 kept. */
export function customHits(a: AudioAnalysis, lowHz: number, highHz: number): TimedStrength[] {
  const weighted = a.onsets.map((o) => {
    const { values, edges } = bandsAt(a, o.time * a.rateHz);
    return { time: o.time, strength: o.strength * bandRangeEnergy(values, edges, lowHz, highHz) };
  });
  const top = Math.max(0, ...weighted.map((h) => h.strength));
  if (top <= 0) return [];
  return weighted.map((h) => ({ time: h.time, strength: h.strength / top })).filter((h) => h.strength >= 0.08);
}

export function gridRatio(source: Pick<AudioSource, 'beatInterval' | 'beatSubdivision'>): number {
  const clamp = (v: number | undefined) => Math.min(16, Math.max(1, Math.round(v ?? 1)));
  return clamp(source.beatInterval) / clamp(source.beatSubdivision);
}

/** The most recent manual grid point at or before `t`: its time and strength, or null. */
export function manualGridPoint(grid: ManualGrid, ratio: number, t: number): TimedStrength | null {
  if (!(grid.bpm > 0)) return null;
  const step = (ratio * 60) / grid.bpm;
  const k = Math.floor((t - grid.phaseSecs) / step + 1e-9);
  const time = grid.phaseSecs + k * step;
  const beats = k * ratio;
  const whole = Math.abs(beats - Math.round(beats)) < 1e-9;
  return { time, strength: whole ? 1 : 0.65 };
}

/** The most recent point of the analysed beat list on the grid of `ratio` at or before `t`. */
export function analysedGridPoint(beats: TimedStrength[], ratio: number, t: number): TimedStrength | null {
  if (beats.length === 0) return null;
  if (ratio >= 1) {
    const every = Math.round(ratio);
    let best: TimedStrength | null = null;
    for (let i = 0; i < beats.length; i += every) if (beats[i]!.time <= t) best = beats[i]!;
    return best;
  }
  const parts = Math.round(1 / ratio);
  const gaps = beats.slice(1).map((b, i) => b.time - beats[i]!.time).sort((x, y) => x - y);
  const interval = gaps.length ? gaps[Math.floor(gaps.length / 2)]! : 0;
  let best: TimedStrength | null = null;
  for (let i = 0; i < beats.length; i += 1) {
    const b = beats[i]!;
    if (b.time > t) break;
    best = b;
    const next = beats[i + 1];
    if (!next) continue;
    const gap = next.time - b.time;
    if (gap > Math.max(2, 3 * interval)) continue;
    for (let j = 1; j < parts; j += 1) {
      const time = b.time + (gap * j) / parts;
      if (time <= t) best = { time, strength: b.strength * 0.65 };
    }
  }
  return best;
}

/**
 * `analysedGridPoint` over times that rise: the beats at or before the time are counted once
 * as the time moves on, and only the latest of them is looked at. Beats out of time order, an
 * earlier time or NaN take the plain search.
 */
function analysedGridWalk(beats: TimedStrength[], ratio: number): (t: number) => TimedStrength | null {
  if (!inTimeOrder(beats)) return (t) => analysedGridPoint(beats, ratio, t);
  const every = Math.round(ratio);
  const parts = Math.round(1 / ratio);
  let interval = 0;
  if (ratio < 1) {
    const gaps = beats.slice(1).map((b, i) => b.time - beats[i]!.time).sort((x, y) => x - y);
    interval = gaps.length ? gaps[Math.floor(gaps.length / 2)]! : 0;
  }
  let count = 0; // beats at or before the last time asked
  let last = -Infinity;
  return (t) => {
    if (!(t >= last)) {
      if (Number.isNaN(t)) return analysedGridPoint(beats, ratio, t);
      count = 0;
    }
    last = t;
    while (count < beats.length && !(beats[count]!.time > t)) count += 1;
    if (count === 0) return null;
    if (ratio >= 1) return beats[Math.floor((count - 1) / every) * every]!;
    const b = beats[count - 1]!;
    let best: TimedStrength = b;
    const next = beats[count];
    if (!next) return best;
    const gap = next.time - b.time;
    if (gap > Math.max(2, 3 * interval)) return best;
    for (let j = 1; j < parts; j += 1) {
      const time = b.time + (gap * j) / parts;
      if (time <= t) best = { time, strength: b.strength * 0.65 };
    }
    return best;
  };
}

export interface SignalContext {
  analysis: AudioAnalysis | null;
  placement: AudioPlacement;
  /** The grid a beat driver uses when manual (own BPM or manual master tempo); null for the analysed beats. */
  manualGrid: ManualGrid | null;
  /** Decay of hit features, seconds. */
  hitDecay: number;
}

/** Whether audio time `at` lies after the end of the analysed file (when its length is known). */
function pastEnd(a: AudioAnalysis, at: number): boolean {
  return Number.isFinite(a.durationSecs) && a.durationSecs > 0 && at > a.durationSecs;
}

/** The hit list of an onset or drum source. */
function hitList(source: AudioSource, a: AudioAnalysis): TimedStrength[] {
  if (source.feature === 'onset') return a.onsets;
  const kind = source.drumHitSource ?? 'kick';
  return kind === 'custom' ? customHits(a, source.bandLowHz ?? 60, source.bandHighHz ?? 160) : (a.drumHits?.[kind] ?? []);
}

/** How a hit source reads its hits: searched afresh for each time, or walked over rising times. */
interface HitReader {
  hit: (at: number) => number;
  grid: (at: number) => TimedStrength | null;
}

/** The raw (unshaped) signal of a source at timeline time `t`. Hit features include their decay. */
export function rawSignal(source: AudioSource, ctx: SignalContext, t: number): number {
  return signalAt(source, ctx, t, null);
}

/**
 * `rawSignal` for times that rise, as a bake asks for its frames: the hit lists and the beat
 * grid are prepared once and walked instead of searched from the start for every frame.
 */
export function signalSampler(source: AudioSource, ctx: SignalContext): (t: number) => number {
  const a = ctx.analysis;
  if (!a || !isHitFeature(source.feature)) return (t) => rawSignal(source, ctx, t);
  const ratio = gridRatio(source);
  const grid = ctx.manualGrid;
  const reader: HitReader =
    source.feature === 'beat'
      ? { hit: () => 0, grid: grid ? (at) => manualGridPoint(grid, ratio, at) : analysedGridWalk(a.beats, ratio) }
      : { hit: hitValueWalk(hitList(source, a), ctx.hitDecay), grid: () => null };
  return (t) => signalAt(source, ctx, t, reader);
}

function signalAt(source: AudioSource, ctx: SignalContext, t: number, reader: HitReader | null): number {
  const a = ctx.analysis;
  const p = ctx.placement;
  if (!a) return 0;
  if (p.clipStartSec !== undefined && t < p.clipStartSec) return 0;
  if (p.clipEndSec !== undefined && t > p.clipEndSec) return 0;
  const at = t + p.offsetSec;
  if (at < 0 || pastEnd(a, at)) return 0;
  const pos = at * a.rateHz;
  switch (source.feature) {
    case 'rms':
      return sampleSeries(a.rms, pos);
    case 'band': {
      if (a.bands.length === 0) return 0;
      const b = Math.min(a.bands.length - 1, Math.max(0, Math.round(source.band ?? 0)));
      return sampleSeries(a.bands[b], pos);
    }
    case 'bandRange': {
      const { values, edges } = bandsAt(a, pos);
      return bandRangeEnergy(values, edges, source.bandLowHz ?? 60, source.bandHighHz ?? 160);
    }
    case 'onset':
    case 'drum':
      return reader ? reader.hit(at) : hitValue(hitList(source, a), at, ctx.hitDecay);
    case 'beat': {
      const ratio = gridRatio(source);
      const point = reader ? reader.grid(at) : ctx.manualGrid ? manualGridPoint(ctx.manualGrid, ratio, at) : analysedGridPoint(a.beats, ratio, at);
      if (!point) return 0;
      const age = at - point.time;
      return age < 0 ? 0 : point.strength * Math.exp(-age / Math.max(1e-9, ctx.hitDecay));
    }
  }
}

export function isHitFeature(feature: AudioFeature): boolean {
  return feature === 'onset' || feature === 'drum' || feature === 'beat';
}

/** The hit times of a hit source inside [from, to) in timeline time, with their raw strengths. */
export function hitsBetween(source: AudioSource, ctx: SignalContext, from: number, to: number): TimedStrength[] {
  const a = ctx.analysis;
  if (!a) return [];
  const off = ctx.placement.offsetSec;
  const inClip = (t: number) =>
    (ctx.placement.clipStartSec === undefined || t >= ctx.placement.clipStartSec) && (ctx.placement.clipEndSec === undefined || t <= ctx.placement.clipEndSec);
  let list: TimedStrength[];
  if (source.feature === 'onset' || source.feature === 'drum') list = hitList(source, a);
  else {
    const ratio = gridRatio(source);
    list = [];
    if (ctx.manualGrid && ctx.manualGrid.bpm > 0) {
      const step = (ratio * 60) / ctx.manualGrid.bpm;
      const start = Math.ceil((from + off - ctx.manualGrid.phaseSecs) / step - 1e-9);
      for (let k = start; ; k += 1) {
        const time = ctx.manualGrid.phaseSecs + k * step;
        if (time - off >= to) break;
        const point = manualGridPoint(ctx.manualGrid, ratio, time);
        if (point) list.push(point);
      }
    } else {
      // Probed once per analysis step and once more at `to`, so that a point in the last
      // step (a beat on the region's end) is not missed.
      const pointAt = analysedGridWalk(a.beats, ratio);
      const found = new Set<number>();
      for (let t = from; ; t = Math.min(to, t + 1 / Math.max(1, a.rateHz))) {
        const point = pointAt(t + off);
        if (point && !found.has(point.time)) {
          found.add(point.time);
          list.push(point);
        }
        if (!(t < to)) break;
      }
    }
  }
  return list
    .map((h) => ({ time: h.time - off, strength: h.strength }))
    .filter((h) => h.time >= from && h.time < to && h.time + off >= 0 && !pastEnd(a, h.time + off) && inClip(h.time));
}

export type Overflow = 'clamp' | 'wrap' | 'mirror';

export function applyOverflow(v: number, min: number, max: number, overflow: Overflow): number {
  if (!(max > min)) return v;
  const span = max - min;
  if (overflow === 'clamp') return Math.min(max, Math.max(min, v));
  if (overflow === 'wrap') return min + ((((v - min) % span) + span) % span);
  const period = 2 * span;
  const m = (((v - min) % period) + period) % period;
  return min + (m <= span ? m : period - m);
}

export function driverSpan(range: { min: number; max: number } | null, baseline: number): number {
  if (range && range.max > range.min) return range.max - range.min;
  return Math.abs(baseline) > 0.0001 ? Math.abs(baseline) : 1;
}

export interface BakeInput {
  source: AudioSource;
  ctx: SignalContext;
  start: number;
  end: number;
  fps?: number;
  baseline: number;
  range: { min: number; max: number } | null;
  overflow: Overflow;
  amplitudePct: number;
  motion: MotionOptions;
}

export interface BakedPoint {
  time: number;
  value: number;
}

function finish(input: BakeInput, v: number): number {
  return input.range ? applyOverflow(v, input.range.min, input.range.max, input.overflow) : v;
}

/**
 * The driver signal (0..1) at the n + 1 frame steps of the region, n = max(1, round(D × fps)):
 * shaped, and for level and band passed through the envelope follower.
 */
export function signalSteps(input: Pick<BakeInput, 'source' | 'ctx' | 'start' | 'end' | 'fps'>): { time: number; signal: number }[] {
  const fps = input.fps ?? 30;
  const duration = Math.max(0, input.end - input.start);
  const n = Math.max(1, Math.round(duration * fps));
  const env = input.source.envelope;
  const follower = new EnvelopeFollower();
  const hit = isHitFeature(input.source.feature);
  const signal = signalSampler(input.source, input.ctx);
  const out: { time: number; signal: number }[] = [];
  for (let i = 0; i <= n; i += 1) {
    const t = input.start + (duration * i) / n;
    const shaped = shapeSignal(signal(t), env.gain, env.floor);
    out.push({ time: t, signal: hit ? shaped : follower.step(shaped, i === 0 ? 0 : duration / n, env) });
  }
  return out;
}

/** Direct mode: the driver signal mapped onto the value. */
export function bakeDirect(input: BakeInput): BakedPoint[] {
  const span = driverSpan(input.range, input.baseline);
  return signalSteps(input).map(({ time, signal }) => ({ time, value: finish(input, input.baseline + (signal * input.amplitudePct * span) / 100) }));
}

/** The fraction of a smooth hit delta done after τ seconds (accel A, decel Dc). */
export function smoothFraction(tau: number, accel: number, decel: number): number {
  const A = Math.max(0.001, accel);
  const Dc = Math.max(0.001, decel);
  const T = A + Dc;
  if (tau <= 0) return 0;
  if (tau >= T) return 1;
  if (tau <= A) return (tau * tau) / (A * T);
  const u = tau - A;
  return A / T + (2 * u) / T - (u * u) / (Dc * T);
}

/**
 * The sum of the hit deltas done at time t, over hits in list order, for times that rise (a
 * bake's frames). Hits in time order with finite deltas are summed once when done (a jump
 * reached, a smooth curve completed) and only those under way are evaluated at each time;
 * the partial sums are the ones the full sum over the list makes.
 */
function hitSum(hits: { time: number; weight: number }[], m: MotionOptions): (t: number) => number {
  const jump = m.hitResponse === 'jump';
  const part = (h: { time: number; weight: number }, t: number) =>
    m.hitDeltaPct * h.weight * (jump ? (t >= h.time ? 1 : 0) : smoothFraction(t - h.time, m.hitAccelSec, m.hitDecelSec));
  const plain = (t: number) => hits.reduce((sum, h) => sum + part(h, t), 0);
  const ordered = inTimeOrder(hits.map((h) => ({ time: h.time, strength: h.weight })));
  if (!ordered || !hits.every((h) => Number.isFinite(m.hitDeltaPct * h.weight))) return plain;
  // smoothFraction's own span: from T on a hit's fraction is 1.
  const span = Math.max(0.001, m.hitAccelSec) + Math.max(0.001, m.hitDecelSec);
  const done = (h: { time: number }, t: number) => (jump ? t >= h.time : t - h.time >= span);
  let count = 0; // hits done by the last time asked
  let doneSum = 0;
  let last = -Infinity;
  return (t) => {
    if (!(t >= last)) {
      if (Number.isNaN(t)) return plain(t);
      count = 0;
      doneSum = 0;
    }
    last = t;
    while (count < hits.length && done(hits[count]!, t)) {
      doneSum += m.hitDeltaPct * hits[count]!.weight;
      count += 1;
    }
    let sum = doneSum;
    if (!jump) for (let i = count; i < hits.length && t - hits[i]!.time > 0; i += 1) sum += part(hits[i]!, t);
    return sum;
  };
}

/** Motion mode: the value keeps moving and audio advances or accelerates it; it never moves back. */
export function bakeMotion(input: BakeInput): BakedPoint[] {
  const fps = input.fps ?? 30;
  const duration = Math.max(0, input.end - input.start);
  const n = Math.max(1, Math.round(duration * fps));
  const dt = duration / n;
  const m = input.motion;
  const env = input.source.envelope;
  const hit = isHitFeature(input.source.feature);
  const span = driverSpan(input.range, input.baseline);
  const sign = m.direction === 'reverse' ? -1 : 1;
  const follower = new EnvelopeFollower();
  const hits = hit
    ? hitsBetween(input.source, input.ctx, input.start, input.end + 1e-9).map((h) => ({
        time: h.time,
        weight: m.fixedHitStrength ? 1 : shapeSignal(h.strength, env.gain, env.floor),
      }))
    : [];
  const hitPart = hitSum(hits, m);
  let base = 0;
  const out: BakedPoint[] = [{ time: input.start, value: finish(input, input.baseline + (sign * hitPart(input.start) * span) / 100) }];
  for (let i = 1; i <= n; i += 1) {
    const t = input.start + i * dt;
    base += m.baseRatePctPerSec * dt;
    if (!hit) {
      const mid = shapeSignal(rawSignal(input.source, input.ctx, t - dt / 2), env.gain, env.floor);
      base += m.audioRatePctPerSec * follower.step(mid, dt, env) * dt;
    }
    const p = base + hitPart(t);
    out.push({ time: t, value: finish(input, input.baseline + (sign * p * span) / 100) });
  }
  return out;
}

/** True when no point differs from the baseline by more than 0.0001. */
export function isFlat(points: BakedPoint[], baseline: number): boolean {
  return points.every((p) => Math.abs(p.value - baseline) <= 0.0001);
}

/**
 * Bakes a driver region. An Audio Beats driver on the analysed grid whose output stays flat is
 * baked from all transients instead when the analysis has onsets.
 */
export function bakeDriver(input: BakeInput, mode: 'direct' | 'motion'): BakedPoint[] {
  const bake = mode === 'direct' ? bakeDirect : bakeMotion;
  const points = bake(input);
  return mayFallBack(input) && isFlat(points, input.baseline) ? bake(onsetInstead(input)) : points;
}

/** Whether a flat result of this driver is baked again from all transients (the beat fallback). */
export function mayFallBack(input: Pick<BakeInput, 'source' | 'ctx'>): boolean {
  return input.source.feature === 'beat' && !input.ctx.manualGrid && (input.ctx.analysis?.onsets.length ?? 0) > 0;
}

export function onsetInstead<T extends Pick<BakeInput, 'source'>>(input: T): T {
  return { ...input, source: { ...input.source, feature: 'onset' } };
}
