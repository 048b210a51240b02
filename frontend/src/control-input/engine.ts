// The binding engine: turns a batch of controller events into target values and transport
// actions by the rules of each binding (pickup, relative encoders, buttons and switches).
import { DEFAULT_SENSITIVITY, type ControlBinding, type TransportAction } from './bindings';
import { BATCH_ERROR, MAX_BATCH, isValidEvent, type ControlEvent } from './events';

export interface BindingState {
  pickedUp: boolean;
  previousPosition: number | null;
  expectedValue: number | null;
  rawValue: number | null;
  pressed: boolean;
}

/** What a parameter target looks like now (null when it is not eligible). */
export interface TargetNow {
  min: number;
  max: number;
  discrete: boolean;
  value: number;
}

export interface EngineView {
  /** The current state of a parameter binding's target, or null when it does not accept control now. */
  parameter: (binding: ControlBinding) => TargetNow | null;
  /** True when transport actions are accepted now. */
  transportEligible: () => boolean;
}

export interface BatchResult {
  /** The last value per binding id, in the order first reached. */
  updates: Map<string, { binding: ControlBinding; value: number }>;
  transport: { action: TransportAction; active?: boolean }[];
}

export function freshState(): BindingState {
  return { pickedUp: false, previousPosition: null, expectedValue: null, rawValue: null, pressed: false };
}

export function matches(b: ControlBinding, e: ControlEvent): boolean {
  if (e.kind === 'osc') return b.osc?.address === e.address;
  return !!b.midi && b.midi.channel === e.channel && b.midi.message === e.message && b.midi.number === e.number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Brings a state in line with the target's current value; a value moved elsewhere resets pickup. */
export function syncState(s: BindingState, now: TargetNow): void {
  if (s.expectedValue === null || Math.abs(s.expectedValue - now.value) > 1e-9) {
    s.pickedUp = false;
    s.expectedValue = now.value;
    s.rawValue = now.value;
  }
}

/** The next value of a numeric or visibility binding for one event, or null when nothing changes. */
function nextValue(b: ControlBinding, s: BindingState, e: ControlEvent, now: TargetNow): number | null {
  const range = b.range ?? { min: now.min, max: now.max, invert: false, discrete: now.discrete };
  const { min, max, invert } = range;
  const span = max - min;
  const current = s.expectedValue ?? now.value;
  if (b.target.kind === 'parameter' && b.target.parameterPath === 'enabled') {
    if (e.kind === 'osc' || b.midi?.mode === 'switch') return (e.value > 0) !== invert ? 1 : 0;
    const press = e.value > 0 && !s.pressed;
    s.pressed = e.value > 0;
    return press ? (current >= 0.5 ? 0 : 1) : null;
  }
  if (e.kind === 'osc') {
    const v = clamp(e.value, 0, 1);
    s.pickedUp = false;
    return min + (invert ? 1 - v : v) * span;
  }
  if (b.midi?.mode === 'relative') {
    const delta = e.value - 64;
    if (delta === 0) return null;
    const step = delta * (b.midi.sensitivity ?? DEFAULT_SENSITIVITY) * span * (invert ? -1 : 1);
    return clamp((s.rawValue ?? current) + step, min, max);
  }
  const p = e.value / 127;
  // A value outside the mapping's range lies beyond the fader's travel: the end nearest it
  // stands for it, so the control can still take over.
  let q = span > 0 ? clamp((current - min) / span, 0, 1) : 0;
  if (invert) q = 1 - q;
  const prev = s.previousPosition;
  s.previousPosition = p;
  if (!s.pickedUp) {
    const crossed = prev !== null && (prev - q) * (p - q) <= 0;
    if (Math.abs(p - q) > 1 / 127 + 1e-12 && !crossed) return null;
    s.pickedUp = true;
  }
  return min + (invert ? 1 - p : p) * span;
}

function transportFires(b: ControlBinding, s: BindingState, e: ControlEvent): { fire: boolean; active?: boolean } {
  if (e.kind === 'osc') return { fire: e.value === 1 };
  const pressed = e.value > 0;
  const was = s.pressed;
  s.pressed = pressed;
  if (b.midi?.mode === 'switch') return pressed !== was ? { fire: true, active: pressed } : { fire: false };
  return { fire: pressed && !was };
}

/**
 * Runs one batch against the bindings. A batch of more than 2048 events or with an invalid one
 * is refused as a whole and changes no state.
 */
export function runBatch(bindings: readonly ControlBinding[], states: Map<string, BindingState>, events: unknown[], view: EngineView): BatchResult {
  if (!Array.isArray(events) || events.length > MAX_BATCH || !events.every(isValidEvent)) throw new Error(BATCH_ERROR);
  const result: BatchResult = { updates: new Map(), transport: [] };
  const synced = new Set<string>();
  for (const e of events as ControlEvent[]) {
    for (const b of bindings) {
      if (!b.enabled || !matches(b, e)) continue;
      let s = states.get(b.id);
      if (!s) states.set(b.id, (s = freshState()));
      if (b.target.kind === 'transport') {
        if (!view.transportEligible()) continue;
        const f = transportFires(b, s, e);
        if (f.fire) result.transport.push({ action: b.target.action, ...(f.active !== undefined ? { active: f.active } : {}) });
        continue;
      }
      const now = view.parameter(b);
      if (!now) continue;
      if (!synced.has(b.id)) {
        synced.add(b.id);
        syncState(s, now);
      }
      let v = nextValue(b, s, e, now);
      if (v === null) continue;
      v = clamp(v, now.min, now.max);
      // A relative encoder adds its steps to the unrounded value: steps smaller than half a
      // discrete step still add up.
      s.rawValue = v;
      if (b.range?.discrete || now.discrete) v = Math.round(v);
      if (s.expectedValue !== null && Math.abs(v - s.expectedValue) <= 1e-12) continue;
      s.expectedValue = v;
      result.updates.set(b.id, { binding: b, value: v });
    }
  }
  return result;
}

export type MappingStatus = 'disabled' | 'blocked' | 'waiting-for-pickup' | 'active';

export const STATUS_TEXT: Record<MappingStatus, string> = {
  disabled: 'Mapping disabled',
  blocked: 'Blocked by the current layer or animation state',
  'waiting-for-pickup': 'Waiting for pickup · move to the current value',
  active: 'Active',
};

export function statusOf(b: ControlBinding, s: BindingState | undefined, eligible: boolean): MappingStatus {
  if (!b.enabled) return 'disabled';
  if (!eligible) return 'blocked';
  if (b.target.kind === 'parameter' && b.target.parameterPath !== 'enabled' && b.midi?.mode === 'absolute' && !b.osc && !s?.pickedUp) return 'waiting-for-pickup';
  return 'active';
}
