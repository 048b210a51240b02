import { useMemo, useRef, useState, type PointerEvent } from 'react';
import { NumberField } from './NumberField';
import { FunctionsButton, ParameterRow } from './ParameterRow';
import { RangeTrack } from './SliderInput';
import { clamp, roundTo } from './numeric';
import { shownAnimatedValue, useParameterScope, useScopeSample } from './parameterScope';

// Two bounds of one range (sort thresholds): two fields, a two-handled slider, one reset.
export function RangeSlider(props: {
  label?: string;
  lowerPath: string;
  upperPath: string;
  lower: number;
  upper: number;
  disabled?: boolean;
  onChange: (lower: number, upper: number) => void;
  onChangeComplete?: (lower: number, upper: number) => void;
}) {
  const scope = useParameterScope();
  const label = props.label ?? 'Threshold';
  const set = (lo: number, hi: number) => {
    const l = roundTo(clamp(Math.min(lo, hi), 0, 100), 1);
    const u = roundTo(clamp(Math.max(lo, hi), 0, 100), 1);
    props.onChange(l, u);
  };
  // Each bound may be animated on its own: it then shows its sampled value, and the range
  // takes no edits and no reset.
  const shownLower = shownAnimatedValue(useScopeSample(scope, props.lowerPath), props.lower);
  const shownUpper = shownAnimatedValue(useScopeSample(scope, props.upperPath), props.upper);
  const lower = typeof shownLower.value === 'number' ? shownLower.value : props.lower;
  const upper = typeof shownUpper.value === 'number' ? shownUpper.value : props.upper;
  const locked = Boolean(props.disabled || shownLower.animated || shownUpper.animated);
  const bound = (which: 'lower' | 'upper') => {
    const path = which === 'lower' ? props.lowerPath : props.upperPath;
    const animated = (which === 'lower' ? shownLower : shownUpper).animated;
    return (
      <label className="qv-range-bound" data-no-reset="">
        <span>{`${label} ${which}`}</span>
        <FunctionsButton path={path} value={which === 'lower' ? props.lower : props.upper} />
        <NumberField
          value={which === 'lower' ? lower : upper}
          min={0}
          max={100}
          step={0.1}
          precision={1}
          disabled={animated ? props.disabled : locked}
          animated={animated}
          onAnimatedActivate={(el) => scope.revealAnimation?.(path, el)}
          ariaLabel={`${label} ${which}`}
          onChange={(v) => (which === 'lower' ? set(v, props.upper) : set(props.lower, v))}
        />
      </label>
    );
  };
  return (
    <ParameterRow label={label} resettable={!locked} path={props.lowerPath} resetPaths={[props.lowerPath, props.upperPath]} functionsButton={false}>
      <div className="qv-range-slider">
        {bound('lower')}
        {bound('upper')}
        <RangeTrack value={lower} min={0} max={100} step={0.1} coalesce ariaLabel={`${label} lower slider`} disabled={locked} onChange={(v) => set(v, props.upper)} />
        <RangeTrack value={upper} min={0} max={100} step={0.1} coalesce ariaLabel={`${label} upper slider`} disabled={locked} onChange={(v) => set(props.lower, v)} />
      </div>
    </ParameterRow>
  );
}

export interface CurvePoint {
  x: number;
  y: number;
}

// The scale of the histogram backdrop: its 99.5th percentile, the largest bin when that
// percentile is 0 (mostly empty bins), and no backdrop when every bin is 0.
export function histogramScale(bins: readonly number[]): number | null {
  const finite = bins.map((b) => (Number.isFinite(b) && b > 0 ? b : 0));
  const max = finite.reduce((m, b) => Math.max(m, b), 0);
  if (max <= 0) return null;
  const sorted = [...finite].sort((a, b) => a - b);
  const p = sorted[Math.min(sorted.length - 1, Math.floor(0.995 * (sorted.length - 1)))]!;
  return p > 0 ? p : max;
}

export const CURVE_SIZE = 220;
const HIT_RADIUS = 8;

export function curveCaption(points: CurvePoint[], selected: number | null): string {
  if (selected === null || !points[selected]) return 'Click to add a point · right-click to remove';
  const p = points[selected];
  return `Point ${selected + 1}/${points.length}: in ${Math.round(p.x)}, out ${Math.round(p.y)}`;
}

// Moves point i to (x, y): ends only vertically, inner points at least 1 from neighbours.
export function moveCurvePoint(points: CurvePoint[], i: number, x: number, y: number): CurvePoint[] {
  const next = points.map((p) => ({ ...p }));
  const last = points.length - 1;
  const yy = Math.round(clamp(y, 0, 255));
  if (i === 0 || i === last) next[i] = { x: points[i]!.x, y: yy };
  else next[i] = { x: Math.round(clamp(x, points[i - 1]!.x + 1, points[i + 1]!.x - 1)), y: yy };
  return next;
}

export function addCurvePoint(points: CurvePoint[], x: number, y: number): { points: CurvePoint[]; index: number } {
  const px = Math.round(clamp(x, 0, 255));
  if (points.some((p) => Math.abs(p.x - px) < 1)) return { points, index: -1 };
  const next = [...points, { x: px, y: Math.round(clamp(y, 0, 255)) }].sort((a, b) => a.x - b.x);
  return { points: next, index: next.findIndex((p) => p.x === px) };
}

export function CurveEditor(props: {
  points: CurvePoint[];
  histogram?: readonly number[];
  disabled?: boolean;
  onChange: (points: CurvePoint[]) => void;
  onChangeComplete?: (points: CurvePoint[]) => void;
}) {
  const [selected, setSelected] = useState<number | null>(null);
  const svg = useRef<SVGSVGElement>(null);
  const dragging = useRef<number | null>(null);
  const toCurve = (e: PointerEvent) => {
    const r = svg.current!.getBoundingClientRect();
    const w = r.width || CURVE_SIZE;
    const h = r.height || CURVE_SIZE;
    return { x: ((e.clientX - r.left) / w) * 255, y: (1 - (e.clientY - r.top) / h) * 255 };
  };
  const scale = useMemo(() => (props.histogram ? histogramScale(props.histogram) : null), [props.histogram]);
  const s = CURVE_SIZE / 255;
  const line = props.points.map((p) => `${p.x * s},${CURVE_SIZE - p.y * s}`).join(' ');
  return (
    <div className="qv-curve-editor">
      <svg
        ref={svg}
        width={CURVE_SIZE}
        height={CURVE_SIZE}
        viewBox={`0 0 ${CURVE_SIZE} ${CURVE_SIZE}`}
        role="application"
        aria-label="Curve"
        onPointerDown={(e) => {
          if (props.disabled || e.button !== 0) return;
          const c = toCurve(e);
          const r = svg.current!.getBoundingClientRect();
          const px = (r.width || CURVE_SIZE) / 255;
          const hit = props.points.findIndex((p) => Math.hypot((p.x - c.x) * px, (p.y - c.y) * px) <= HIT_RADIUS);
          if (hit >= 0) {
            setSelected(hit);
            dragging.current = hit;
          } else {
            const added = addCurvePoint(props.points, c.x, c.y);
            if (added.index < 0) return;
            setSelected(added.index);
            dragging.current = added.index;
            props.onChange(added.points);
          }
          try {
            e.currentTarget.setPointerCapture?.(e.pointerId);
          } catch {
            // capture is a convenience
          }
        }}
        onPointerMove={(e) => {
          if (dragging.current === null) return;
          const c = toCurve(e);
          props.onChange(moveCurvePoint(props.points, dragging.current, c.x, c.y));
        }}
        onPointerUp={() => {
          if (dragging.current !== null) props.onChangeComplete?.(props.points);
          dragging.current = null;
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          if (props.disabled) return;
          const c = toCurve(e as unknown as PointerEvent);
          const hit = props.points.findIndex((p, i) => i > 0 && i < props.points.length - 1 && Math.hypot(p.x - c.x, p.y - c.y) * s <= HIT_RADIUS);
          if (hit < 0) return;
          const next = props.points.filter((_, i) => i !== hit);
          setSelected(null);
          props.onChange(next);
          props.onChangeComplete?.(next);
        }}
      >
        {scale !== null &&
          props.histogram!.map((b, i) => {
            const h = Math.min(1, (Number.isFinite(b) && b > 0 ? b : 0) / scale) * CURVE_SIZE;
            return <rect key={i} className="qv-curve-hist" x={i * (CURVE_SIZE / 256)} y={CURVE_SIZE - h} width={CURVE_SIZE / 256} height={h} />;
          })}
        {[0.25, 0.5, 0.75].map((f) => (
          <g key={f} className="qv-curve-grid">
            <line x1={f * CURVE_SIZE} y1={0} x2={f * CURVE_SIZE} y2={CURVE_SIZE} />
            <line x1={0} y1={f * CURVE_SIZE} x2={CURVE_SIZE} y2={f * CURVE_SIZE} />
          </g>
        ))}
        <line className="qv-curve-diagonal" x1={0} y1={CURVE_SIZE} x2={CURVE_SIZE} y2={0} strokeDasharray="4 4" />
        <polyline className="qv-curve-line" points={line} fill="none" />
        {props.points.map((p, i) => (
          <circle key={i} cx={p.x * s} cy={CURVE_SIZE - p.y * s} r={4} className={i === selected ? 'qv-active' : undefined} />
        ))}
      </svg>
      <div className="qv-curve-caption">{curveCaption(props.points, selected)}</div>
    </div>
  );
}

// Cubic Bezier of a custom keyframe easing: P1 and P2 on a 100-unit square, 20 units margin.
export type Bezier = [number, number, number, number];

export function bezierPath(b: Bezier, segments = 64): string {
  const [x1, y1, x2, y2] = b;
  const pts: string[] = [];
  for (let i = 0; i <= segments; i++) {
    const t = i / segments;
    const u = 1 - t;
    const x = 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t;
    const y = 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t;
    pts.push(`${20 + x * 100},${120 - y * 100}`);
  }
  return pts.join(' ');
}

export function EasingCurveEditor(props: { value: Bezier; onChange: (b: Bezier) => void; disabled?: boolean }) {
  const svg = useRef<SVGSVGElement>(null);
  const drag = useRef<0 | 1 | null>(null);
  const [x1, y1, x2, y2] = props.value;
  const move = (e: PointerEvent) => {
    if (drag.current === null) return;
    const r = svg.current!.getBoundingClientRect();
    const k = 140 / (r.width || 140);
    const x = roundTo(clamp(((e.clientX - r.left) * k - 20) / 100, 0, 1), 3);
    const y = roundTo((120 - (e.clientY - r.top) * k) / 100, 3);
    const next: Bezier = drag.current === 0 ? [x, y, x2, y2] : [x1, y1, x, y];
    props.onChange(next);
  };
  const field = (label: string, i: number, isX: boolean) => (
    <label key={label} className="qv-easing-field">
      <span>{label}</span>
      <NumberField
        value={props.value[i]!}
        min={isX ? 0 : -Infinity}
        max={isX ? 1 : Infinity}
        step={0.01}
        precision={2}
        disabled={props.disabled}
        ariaLabel={label}
        onChange={(v) => {
          const next = [...props.value] as Bezier;
          next[i] = v;
          props.onChange(next);
        }}
      />
    </label>
  );
  return (
    <div className="qv-easing-editor">
      <svg ref={svg} width={140} height={140} viewBox="0 0 140 140" onPointerMove={move} onPointerUp={() => (drag.current = null)}>
        <rect x={20} y={20} width={100} height={100} fill="none" className="qv-easing-frame" />
        <polyline points={bezierPath(props.value)} fill="none" className="qv-easing-curve" />
        {([0, 1] as const).map((i) => (
          <circle
            key={i}
            cx={20 + props.value[i * 2]! * 100}
            cy={120 - props.value[i * 2 + 1]! * 100}
            r={5}
            onPointerDown={(e) => {
              if (props.disabled) return;
              drag.current = i;
              e.currentTarget.ownerSVGElement?.setPointerCapture?.(e.pointerId);
            }}
          />
        ))}
      </svg>
      {field('P1X', 0, true)}
      {field('P1Y', 1, false)}
      {field('P2X', 2, true)}
      {field('P2Y', 3, false)}
    </div>
  );
}

export function CaptureLockRow(props: { label: string; count?: number; locked: boolean; busy?: boolean; disabled?: boolean; onToggle: () => void }) {
  return (
    <div className="qv-capture-row">
      <span>{props.label}</span>
      {props.count !== undefined && <span className="qv-badge">{props.count}</span>}
      <button type="button" disabled={props.disabled || props.busy} onClick={props.onToggle}>
        {props.locked ? 'Unlock and discard snapshot' : 'Capture and lock'}
      </button>
    </div>
  );
}
