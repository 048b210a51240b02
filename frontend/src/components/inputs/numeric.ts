// Number rules shared by every number control: the automatic slider step, the shown
// precision, scrub arithmetic, wheel stepping and the precision ladder. No function here
// returns a non-finite number: JSON would store it as null and the parameter would be lost.

export const MIN_AUTO_STEP = 0.0001;
export const SCRUB_THRESHOLD_PX = 4;
export const WHEEL_STEP_PX = 24;
export const LADDER_ROW_PX = 20;
export const LADDER_GAP_PX = 6;
export const LADDER_MARGIN_PX = 4;
export const LADDER_HOLD_MS = 350;

export function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

// About a five-thousandth of the range, a power of ten, never finer than 0.0001. A reversed,
// empty or unbounded range takes the floor.
export function autoStep(min: number, max: number): number {
  const span = max - min;
  if (!Number.isFinite(span) || span <= 0) return MIN_AUTO_STEP;
  const step = Math.pow(10, -Math.ceil(Math.log10(5000 / span)));
  return Number.isFinite(step) ? Math.max(MIN_AUTO_STEP, step) : MIN_AUTO_STEP;
}

// Decimals written in a step (0.05 -> 2, 1e-4 -> 4, 10 -> 0).
export function decimalsOf(step: number): number {
  if (!isFiniteNumber(step) || Number.isInteger(step)) return 0;
  const text = step.toString();
  const exp = /e-(\d+)$/.exec(text);
  if (exp) {
    const mantissa = text.slice(0, text.indexOf('e'));
    const dot = mantissa.indexOf('.');
    return Number(exp[1]) + (dot < 0 ? 0 : mantissa.length - dot - 1);
  }
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : Math.min(12, text.length - dot - 1);
}

export interface StepFacts {
  min: number;
  max: number;
  step?: number;
  discrete?: boolean;
  precision?: number;
}

export function sliderStep(f: StepFacts): number {
  const given = isFiniteNumber(f.step) && f.step > 0 ? f.step : 1;
  if (f.discrete) return given;
  return Math.min(given, autoStep(f.min, f.max));
}

export function shownPrecision(f: StepFacts): number {
  if (isFiniteNumber(f.precision) && f.precision >= 0) return Math.floor(f.precision);
  if (f.discrete) return 0;
  return decimalsOf(sliderStep(f));
}

export function roundTo(value: number, decimals: number): number {
  const f = Math.pow(10, Math.max(0, Math.min(12, decimals)));
  const r = Math.round(value * f) / f;
  return Object.is(r, -0) ? 0 : r;
}

export function clamp(value: number, min: number, max: number): number {
  let v = value;
  if (isFiniteNumber(max) && v > max) v = max;
  if (isFiniteNumber(min) && v < min) v = min;
  return v;
}

// The value of a discrete control nearest to raw on the grid min + k*step, clamped.
export function snapDiscrete(raw: number, min: number, max: number, step: number): number {
  if (!isFiniteNumber(min) || !(step > 0)) return clamp(Math.round(raw), min, max);
  let v = min + Math.round((raw - min) / step) * step;
  if (isFiniteNumber(max) && v > max) v -= step;
  return clamp(roundTo(v, decimalsOf(step) + decimalsOf(min)), min, max);
}

export interface ScrubModifiers {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export function scrubMultiplier(m: ScrubModifiers): number {
  if (m.ctrlKey || m.metaKey) return 0.1;
  if (m.shiftKey) return 10;
  return 1;
}

// The change of the running raw value for a horizontal movement of dx pixels.
export function scrubIncrement(dx: number, step: number, m: ScrubModifiers): number {
  const inc = (dx * step * scrubMultiplier(m)) / 10;
  return Number.isFinite(inc) ? inc : 0;
}

// The value a scrub delivers for the running raw value.
export function scrubDelivered(raw: number, f: StepFacts & { step: number }): number {
  const clamped = clamp(raw, f.min, f.max);
  return f.discrete ? snapDiscrete(clamped, f.min, f.max, f.step) : clamped;
}

// One step up (+1) or down (-1) from value on the grid min + k*step, clamped and rounded.
export function stepValue(value: number, direction: 1 | -1, f: StepFacts & { step: number }, precision: number): number {
  const base = isFiniteNumber(f.min) ? f.min : 0;
  const start = isFiniteNumber(value) ? value : base;
  const k = Math.round((start - base) / f.step);
  const next = clamp(base + (k + direction) * f.step, f.min, f.max);
  return roundTo(next, precision);
}

// Horizontal wheel stepping: counts only events whose horizontal delta exceeds the vertical
// one; pixel deltas accumulate, every 24 px make a step; line and page events step at once.
// A positive horizontal delta steps down.
export class WheelStepper {
  private acc = 0;

  feed(e: { deltaX: number; deltaY: number; deltaMode: number }): 0 | 1 | -1 {
    if (!(Math.abs(e.deltaX) > Math.abs(e.deltaY))) return 0;
    if (e.deltaMode !== 0) {
      this.acc = 0;
      return e.deltaX > 0 ? -1 : 1;
    }
    if (this.acc !== 0 && Math.sign(this.acc) !== Math.sign(e.deltaX)) this.acc = 0;
    this.acc += e.deltaX;
    if (Math.abs(this.acc) < WHEEL_STEP_PX) return 0;
    const dir = this.acc > 0 ? -1 : 1;
    this.acc = 0;
    return dir;
  }

  reset(): void {
    this.acc = 0;
  }
}

export interface LadderRow {
  value: number;
  label: string;
}

function ladderLabel(v: number): string {
  return String(roundTo(v, 12));
}

export function ladderRows(step: number, discrete: boolean): LadderRow[] {
  const s = isFiniteNumber(step) && step > 0 ? step : 1;
  const values = discrete
    ? [s, 10 * s, 100 * s]
    : ((a) => [100 * a, 10 * a, a, a / 10, a / 100])(Math.pow(10, Math.floor(Math.log10(s))));
  return values.map((v) => ({ value: roundTo(v, 12), label: ladderLabel(v) }));
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Where the ladder goes: 6 px right of the field (left when there is no room), the starting
// row centred on the pointer, kept 4 px inside the window.
export function ladderPlacement(
  rows: LadderRow[],
  discrete: boolean,
  field: Rect,
  pointerY: number,
  viewport: { width: number; height: number },
): { left: number; top: number; width: number; height: number; startRow: number } {
  const longest = rows.reduce((n, r) => Math.max(n, r.label.length), 0);
  const width = Math.max(48, longest * 7 + 12);
  const height = rows.length * LADDER_ROW_PX;
  const startRow = discrete ? 0 : Math.min(2, rows.length - 1);
  let left = field.right + LADDER_GAP_PX;
  if (left + width > viewport.width - LADDER_MARGIN_PX) left = field.left - LADDER_GAP_PX - width;
  left = Math.max(LADDER_MARGIN_PX, left);
  let top = pointerY - (startRow + 0.5) * LADDER_ROW_PX;
  top = Math.min(top, viewport.height - LADDER_MARGIN_PX - height);
  top = Math.max(LADDER_MARGIN_PX, top);
  return { left, top, width, height, startRow };
}

// Units a typed number may carry.
const TYPED_UNIT = /(%|°|px|EV)$/i;

// A typed text as a number; anything that is not a finite number gives nothing. `unit` is the
// unit the field's number is in (its suffix, or the unit chosen beside it): the text may end
// with that unit, and a number typed in another unit ("8px" in a field of percent) gives
// nothing rather than being taken as a number of the field's unit.
export function parseTyped(text: string, unit?: string): number | null {
  let t = text.trim().replace(/,/g, '.');
  const own = (unit ?? '').trim();
  if (own && t.toLowerCase().endsWith(own.toLowerCase())) t = t.slice(0, t.length - own.length);
  else if (own && TYPED_UNIT.test(t)) return null;
  else t = t.replace(/[%°]|px$|EV$/i, '');
  t = t.trim();
  if (t === '' || !/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export function formatNumber(value: number, precision: number): string {
  if (!isFiniteNumber(value)) return '';
  return roundTo(value, precision).toFixed(Math.max(0, Math.min(12, precision)));
}
