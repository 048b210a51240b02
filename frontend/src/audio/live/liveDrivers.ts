// The page's own evaluation of audio drivers against live frames (Live runs in the page): direct
// mode through an envelope follower per region, motion mode with a position per region that
// advances with wall time and by each new hit once, and a linked base animation on a virtual
// clock per region that the signal of each frame speeds up by the time warp.
import { applyOverflow as overflowInto, linkedSampler, type GeneratorContext } from '../../timeline/presets';
import type { PresetInstance } from '../../timeline/types';
import { hasLinkedBase } from '../drivers/bakeRegion';
import { modeOf, motionOf, sourceOf } from '../drivers/driverPresets';
import { liveHits, liveSignal, type LiveAudioFrame } from '../drivers/liveSignal';
import { applyOverflow, driverSpan, EnvelopeFollower, isHitFeature, shapeSignal, smoothFraction, type AudioSource, type ManualGrid } from '../drivers/signals';

export interface LiveDriverBinding {
  region: PresetInstance;
  targetId: string;
  parameterPath: string;
  /** The region's baked value at the playhead, where a motion position starts. */
  bakedValue: number;
  /** Seconds of the playhead past the region start, where a linked preset's clock starts. */
  elapsedSecs?: number;
  /** The region's frame grid, parameter range and project duration, for a linked preset. */
  ctx?: GeneratorContext;
}

export interface LiveDriverValue {
  instanceId: string;
  targetId: string;
  parameterPath: string;
  value: number;
}

interface RegionState {
  envelopeKey: string;
  follower: EnvelopeFollower;
  lastAt: number | null;
  position: number | null;
  seenHits: Set<string>;
  impulses: { at: number; delta: number }[];
  /** A linked preset's virtual time, the playhead's elapsed time it last saw, and its sampler. */
  linked: { v: number; elapsed: number; key: string; valueAt: (v: number) => number } | null;
}

const FIRST_STEP_SECS = 1 / 30;

export class LiveDriverEvaluator {
  private readonly states = new Map<string, RegionState>();

  reset(): void {
    this.states.clear();
  }

  private state(id: string, envelopeKey: string): RegionState {
    let s = this.states.get(id);
    if (!s || s.envelopeKey !== envelopeKey) {
      s = { envelopeKey, follower: new EnvelopeFollower(), lastAt: null, position: null, seenHits: new Set(), impulses: [], linked: null };
      this.states.set(id, s);
    }
    return s;
  }

  /** The values of the bindings for `frame` at wall time `nowMs`. */
  evaluate(bindings: readonly LiveDriverBinding[], frame: LiveAudioFrame, nowMs: number, masterGrid: ManualGrid | null): LiveDriverValue[] {
    const live = new Set(bindings.map((b) => b.region.id));
    for (const id of [...this.states.keys()]) if (!live.has(id)) this.states.delete(id);
    return bindings.map((b) => ({ instanceId: b.region.id, targetId: b.targetId, parameterPath: b.parameterPath, value: this.value(b, frame, nowMs, masterGrid) }));
  }

  private value(b: LiveDriverBinding, frame: LiveAudioFrame, nowMs: number, masterGrid: ManualGrid | null): number {
    const r = b.region;
    const p = r.parameters ?? {};
    const source = sourceOf(r.presetType, p);
    const env = source.envelope;
    const s = this.state(r.id, JSON.stringify(env));
    const last = s.lastAt;
    const first = last === null;
    const dt = last === null ? FIRST_STEP_SECS : Math.min(0.5, Math.max(0.001, (nowMs - last) / 1000));
    s.lastAt = nowMs;
    const own = source.feature === 'beat' && source.beatGridMode === 'manual' ? { bpm: source.manualBpm ?? 120, phaseSecs: source.manualPhaseSecs ?? 0 } : null;
    const grid = own ?? (source.feature === 'beat' ? masterGrid : null);
    // The parameter's catalogue range unless the region has one of its own, as in the bake.
    const bounds = r.parameterRange ?? b.ctx?.range;
    const range = bounds && typeof bounds.min === 'number' && typeof bounds.max === 'number' && bounds.max > bounds.min ? { min: bounds.min, max: bounds.max } : null;
    const span = driverSpan(range, r.baselineValue);
    const finish = (v: number) => (range ? applyOverflow(v, range.min, range.max, r.overflow) : v);
    const hit = isHitFeature(source.feature);
    const shaped = shapeSignal(liveSignal(source, frame, env.decaySec, grid), env.gain, env.floor);
    if (hasLinkedBase(r)) return this.linkedValue(b, s, hit ? shaped : s.follower.step(shaped, dt, env), dt);
    if (modeOf(r) === 'direct') {
      const v = hit ? shaped : s.follower.step(shaped, dt, env);
      const amplitude = typeof p.amplitude === 'number' ? p.amplitude : 50;
      return finish(r.baselineValue + (v * amplitude * span) / 100);
    }
    const m = motionOf(r as unknown as Record<string, unknown>, p);
    const sign = m.direction === 'reverse' ? -1 : 1;
    if (s.position === null) s.position = (sign * (b.bakedValue - r.baselineValue) * 100) / span;
    s.position += m.baseRatePctPerSec * dt;
    if (!hit) s.position += m.audioRatePctPerSec * s.follower.step(shaped, dt, env) * dt;
    for (const h of this.newHits(source, frame, s, grid, first)) {
      const delta = m.hitDeltaPct * (m.fixedHitStrength ? 1 : shapeSignal(h, env.gain, env.floor));
      if (m.hitResponse === 'jump') s.position += delta;
      else s.impulses.push({ at: nowMs, delta });
    }
    let pending = 0;
    s.impulses = s.impulses.filter((i) => {
      const f = smoothFraction((nowMs - i.at) / 1000, m.hitAccelSec, m.hitDecelSec);
      if (f >= 1) {
        s.position! += i.delta;
        return false;
      }
      pending += i.delta * f;
      return true;
    });
    return finish(r.baselineValue + (sign * (s.position + pending) * span) / 100);
  }

  /**
   * A linked base animation: its virtual clock starts at the playhead's time in the region (and
   * again when the playhead moves back), then advances each frame by dt x (1 + g x warp / 100).
   */
  private linkedValue(b: LiveDriverBinding, s: RegionState, g: number, dt: number): number {
    const r = b.region;
    const ctx: GeneratorContext = { fps: 30, ...b.ctx, range: r.parameterRange ?? b.ctx?.range };
    const elapsed = Math.max(0, b.elapsedSecs ?? 0);
    const key = JSON.stringify([r.linkedPresetType, r.linkedPresetParameters, r.linkedPresetDuration, r.baselineValue, r.overflow, ctx]);
    if (!s.linked || s.linked.key !== key || elapsed < s.linked.elapsed) s.linked = { v: elapsed, elapsed, key, valueAt: linkedSampler(r, ctx) };
    else s.linked.v += dt * (1 + (Math.min(1, Math.max(0, g)) * Math.min(400, Math.max(0, r.linkedPresetTimeWarpAmount ?? 100))) / 100);
    s.linked.elapsed = elapsed;
    return overflowInto(s.linked.valueAt(s.linked.v), r.overflow, ctx.range ?? {});
  }

  /**
   * Strengths of hits not counted before, each known by its key (an onset's time, a grid point's
   * index). On a region's first evaluation only the hits of its first step are new: older ones
   * happened before its position started.
   */
  private newHits(source: AudioSource, frame: LiveAudioFrame, s: RegionState, grid: ManualGrid | null, first: boolean): number[] {
    const out: number[] = [];
    for (const h of liveHits(source, frame, source.envelope.decaySec, grid)) {
      if (s.seenHits.has(h.key)) continue;
      s.seenHits.add(h.key);
      if (!first || h.ageSecs <= FIRST_STEP_SECS) out.push(h.strength);
    }
    if (s.seenHits.size > 4096) s.seenHits = new Set([...s.seenHits].slice(-1024));
    return out;
  }
}
