// The stop bar: one marker per stop over the gradient, with adding, selecting, recolouring,
// removing, dragging (Alt spreads about the far stop), nudging and even spacing.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { beginEditGesture, type EditGesture } from '../../../history/gestureHistory';
import { keepKeysInPopup, usePopupEscape } from '../../../shell/popupKeys';
import { sameValue } from '../paths';
import { ColorInput, PercentInput, SelectInput, useParameterScope, useScopeSample, type ParameterScope } from '../../inputs';
import { gradientCss, type PreviewSettings } from './evaluator';
import {
  addStopAt,
  moveStop,
  parseHex,
  readStops,
  removeStop,
  scaleStops,
  sortStops,
  spaceEvenly,
  spreadAnchor,
  stopKey,
  stopRgba,
  toHex,
  type ColorStop,
  type StopCurve,
  type StopMember,
} from './stops';

type AnimatedMember = 'position' | 'color' | 'alpha' | 'interp';
const ANIMATED_MEMBERS: readonly AnimatedMember[] = ['position', 'color', 'alpha', 'interp'];

/**
 * Whether a member of one of the `count` stops at `stopsPath` is keyframed on its own. Such a
 * track is kept by the stop's index, so the stops may then not be added, removed or reordered (a
 * keyframed curve belongs to its stop's index as much as a keyframed colour does).
 */
export function anyStopMemberAnimated(scope: ParameterScope, stopsPath: string, count: number): boolean {
  for (let i = 0; i < count; i++) {
    if (ANIMATED_MEMBERS.some((m) => scope.sample(`${stopsPath}.${i}.${m}`).animated)) return true;
  }
  return false;
}

export interface GradientStopsProps {
  stops: ColorStop[];
  onChange: (stops: ColorStop[], label: string, key: string | null) => void;
  maxStops?: number;
  allowAlpha?: boolean;
  allowCurves?: boolean;
  namespace: string;
  stopsPath: string;
  preview?: PreviewSettings;
  disabled?: boolean;
}

const CURVES: { value: StopCurve; label: string }[] = [
  { value: 'auto', label: 'Auto' },
  { value: 'linear', label: 'Linear' },
  { value: 'smooth', label: 'Smooth' },
  { value: 'step', label: 'Step' },
  { value: 'ease_in', label: 'Ease In' },
  { value: 'ease_out', label: 'Ease Out' },
];

const TIP_FULL =
  '% — click to select; drag to move; Alt/Option-drag to spread or compress all stops; right-click to edit colour; double-click to remove (at least 2 stops must remain)';

export function markerTooltip(position: number, anyAnimated: boolean, colorAnimated: boolean): string {
  const head = (position * 100).toFixed(1);
  if (!anyAnimated) return `${head}${TIP_FULL}`;
  return `${head}% — click to select${colorAnimated ? '' : '; right-click to edit colour'}`;
}

// The colour a stop's colour control edits: with alpha, the opacity rides along as the alpha
// byte, so a new colour keeps the stop's opacity.
export function editedColour(s: ColorStop, allowAlpha: boolean): string {
  if (!allowAlpha) return s.color;
  const c = stopRgba(s);
  return `${toHex(c)}${Math.round(c.a * 255).toString(16).padStart(2, '0')}`;
}

// Sorted stops with the new index of the stop that was at `index`, and `follow`, which gives
// the new index of any stop (null for none), so that the stop being recoloured stays the one
// its colour control edits when an edit reorders the stops.
function sortedWith(stops: ColorStop[], index: number): { stops: ColorStop[]; index: number; follow: (i: number | null) => number | null } {
  const tagged = stops.map((s, i) => ({ s, i }));
  tagged.sort((a, b) => a.s.position - b.s.position);
  const follow = (i: number | null) => {
    const j = i === null ? -1 : tagged.findIndex((t) => t.i === i);
    return j < 0 ? null : j;
  };
  return { stops: tagged.map((t) => t.s), index: tagged.findIndex((t) => t.i === index), follow };
}

const isTextTarget = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable);

interface Drag {
  index: number;
  start: ColorStop[];
  startX: number;
  moved: boolean;
  alt: boolean;
  // The stop whose colour control was open when the drag began.
  colorEdit: number | null;
  // The stops the drag gave last, and its edits: a drag that put them back as they were
  // leaves no step.
  last: ColorStop[];
  history: EditGesture;
}

export function GradientStops(props: GradientStopsProps) {
  const scope = useParameterScope();
  const maxStops = props.maxStops ?? 8;
  // The whole stop list keyframed animates every stop: the bar shows the list of the playhead,
  // as the canvas draws it, and takes no edits.
  const whole = useScopeSample(scope, props.stopsPath);
  const sampledStops = whole.animated ? readStops(whole.value) : [];
  const stops = sampledStops.length >= 2 ? sortStops(sampledStops) : props.stops;
  const [selected, setSelected] = useState<number | null>(null);
  const [colorEdit, setColorEdit] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ x: number } | null>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const memberPath = (i: number, m: AnimatedMember) => `${props.stopsPath}.${i}.${m}`;
  const animated = (i: number, m: AnimatedMember) => whole.animated || scope.sample(memberPath(i, m)).animated;
  const anyAnimated = whole.animated || anyStopMemberAnimated(scope, props.stopsPath, stops.length);
  const structural = !props.disabled && !anyAnimated;
  const key = (m: StopMember, i: number) => stopKey(props.namespace, m, i);
  const sel = selected !== null && selected < stops.length ? selected : null;

  const xToPos = (clientX: number) => {
    const r = barRef.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - r.left) / r.width));
  };

  const emit = (next: ColorStop[], label: string, k: string | null) => props.onChange(sortStops(next), label, k);

  const onBarClick = (e: ReactMouseEvent) => {
    if (!structural || e.target !== e.currentTarget) return;
    const at = xToPos(e.clientX);
    const next = addStopAt(stops, at, maxStops, Boolean(props.allowAlpha));
    if (!next) return;
    // The new stop comes after those at or before its position: the later ones move up by one.
    const inserted = stops.filter((s) => s.position <= at).length;
    const shift = (i: number | null) => (i !== null && i >= inserted ? i + 1 : i);
    setSelected(shift);
    setColorEdit(shift);
    emit(next, 'Added gradient stop', null);
  };

  const onMarkerDown = (e: ReactPointerEvent, i: number) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    setSelected(i);
    if (!structural) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    const start = stops.map((s) => ({ ...s }));
    drag.current = { index: i, start, startX: e.clientX, moved: false, alt: e.altKey, colorEdit, last: start, history: beginEditGesture() };
  };

  const onMarkerMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    if (!d.moved && Math.abs(e.clientX - d.startX) < 2) return;
    d.moved = true;
    const x = xToPos(e.clientX);
    const s = d.start[d.index]!.position;
    if (d.alt || e.altKey) {
      const anchor = spreadAnchor(d.start, d.index, x - s);
      const scaled = sortedWith(scaleStops(d.start, d.index, anchor, x), d.index);
      const next = scaled.stops;
      setSelected(scaled.index);
      setColorEdit(scaled.follow(d.colorEdit));
      d.last = next;
      d.history.edit(() => props.onChange(next, 'Scaled gradient stops', key('scale', d.index)));
      return;
    }
    const sorted = sortedWith(moveStop(d.start, d.index, x), d.index);
    setSelected(sorted.index);
    setColorEdit(sorted.follow(d.colorEdit));
    d.last = sorted.stops;
    d.history.edit(() => props.onChange(sorted.stops, `Moved gradient stop ${d.index + 1}`, key('pos', d.index)));
  };

  const onMarkerUp = () => {
    const d = drag.current;
    drag.current = null;
    d?.history.end(sameValue(d.last, d.start));
  };

  const remove = (i: number) => {
    if (!structural) return;
    const next = removeStop(stops, i);
    if (!next) return;
    setSelected(null);
    setColorEdit(null);
    emit(next, `Removed gradient stop ${i + 1}`, null);
  };

  const recolour = (i: number, hex: string) => {
    const c = parseHex(hex);
    const opaque = hex.slice(0, 7).toLowerCase();
    const next = stops.map((s, j) => {
      if (j !== i) return s;
      if (!props.allowAlpha) return { ...s, color: opaque };
      if (animated(i, 'alpha')) return { ...s, color: hex.toLowerCase() };
      // An opacity the colour's alpha byte leaves as it was keeps its exact value.
      const before = stopRgba(s).a;
      const alpha = Math.round(c.a * 255) === Math.round(before * 255) ? before : Math.round(c.a * 1000) / 1000;
      return { ...s, color: opaque, alpha };
    });
    emit(next, `Recoloured gradient stop ${i + 1}`, key('color', i));
  };

  // A press anywhere outside the bar's menu closes it, doing nothing.
  const menuOpen = menu !== null;
  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: PointerEvent) => {
      if (e.target instanceof Node && menuRef.current?.contains(e.target)) return;
      setMenu(null);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [menuOpen]);
  usePopupEscape(menuOpen, useCallback(() => setMenu(null), []));

  // Left and Right nudge the selected stop unless a text field has the focus.
  useEffect(() => {
    if (sel === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if (isTextTarget(e.target) || isTextTarget(document.activeElement)) return;
      const p = latest.current;
      // No stop moves while any stop is animated.
      if (p.disabled || anyAnimated || sel >= p.stops.length) return;
      e.preventDefault();
      const step = (e.shiftKey ? 0.05 : 0.01) * (e.key === 'ArrowLeft' ? -1 : 1);
      const sorted = sortedWith(moveStop(p.stops, sel, p.stops[sel]!.position + step), sel);
      setSelected(sorted.index);
      setColorEdit(sorted.follow);
      p.onChange(sorted.stops, `Nudged gradient stop ${sel + 1}`, stopKey(p.namespace, 'pos', sel));
    };
    // On the document, so that it comes before the arrow-key nudge of the selected layers and
    // the playhead's frame step on the window, which leave a key marked used.
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [sel, anyAnimated]);

  const checker = props.allowAlpha ? ', repeating-conic-gradient(#bbb 0% 25%, #eee 0% 50%) 0 0 / 10px 10px' : '';
  const inspector = sel !== null && (props.allowAlpha || props.allowCurves);
  const selStop = sel !== null ? stops[sel] : undefined;

  return (
    <div className="qv-gradient-stops">
      <div
        ref={barRef}
        className="qv-gradient-bar"
        role="group"
        aria-label="Gradient stops"
        data-testid="gradient-bar"
        style={{ height: 28, position: 'relative', background: `${gradientCss(stops, props.preview)}${checker}` }}
        onClick={onBarClick}
        onContextMenu={(e) => {
          if (e.target !== e.currentTarget) return;
          e.preventDefault();
          setMenu({ x: xToPos(e.clientX) });
        }}
      >
        {stops.map((s, i) => (
          <button
            type="button"
            key={i}
            className={`qv-gradient-marker${sel === i ? ' qv-selected' : ''}`}
            aria-label={`Gradient stop ${i + 1}`}
            aria-pressed={sel === i}
            title={markerTooltip(s.position, anyAnimated, animated(i, 'color'))}
            style={{ position: 'absolute', left: `calc(${s.position * 100}% - 5px)`, top: 0, width: 10, height: 28, background: s.color.slice(0, 7) }}
            onPointerDown={(e) => onMarkerDown(e, i)}
            onPointerMove={onMarkerMove}
            onPointerUp={onMarkerUp}
            onPointerCancel={onMarkerUp}
            onClick={(e) => {
              e.stopPropagation();
              // A click from the keyboard (Enter or Space on the focused marker) selects the
              // stop as a press of the pointer does; a pointer's click was handled on press.
              if (e.detail === 0) setSelected(i);
            }}
            onDoubleClick={(e) => {
              e.stopPropagation();
              remove(i);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              e.stopPropagation();
              setSelected(i);
              if (!props.disabled && !animated(i, 'color')) setColorEdit(i);
            }}
          />
        ))}
      </div>
      {menu && (
        <div ref={menuRef} className="qv-context-menu" role="menu" onKeyDown={(e) => keepKeysInPopup(e)}>
          <button
            type="button"
            role="menuitem"
            disabled={!structural}
            onClick={() => {
              setMenu(null);
              emit(spaceEvenly(stops), 'Spaced gradient stops evenly', null);
            }}
          >
            Space out stops evenly
          </button>
          <button type="button" role="menuitem" onClick={() => setMenu(null)}>
            Cancel
          </button>
        </div>
      )}
      {colorEdit !== null && colorEdit < stops.length && (
        <div className="qv-gradient-color-edit">
          <ColorInput
            label={`Stop ${colorEdit + 1} colour`}
            parameterPath={memberPath(colorEdit, 'color')}
            allowAlpha={props.allowAlpha}
            value={editedColour(stops[colorEdit]!, Boolean(props.allowAlpha) && !animated(colorEdit, 'alpha'))}
            onChange={(hex) => recolour(colorEdit, hex)}
          />
          <button type="button" onClick={() => setColorEdit(null)}>
            Done
          </button>
        </div>
      )}
      {inspector && selStop && (
        <div className="qv-gradient-inspector">
          <div className="qv-gradient-inspector-title">{`Stop ${sel + 1}`}</div>
          <PercentInput
            label="Position"
            parameterPath={memberPath(sel, 'position')}
            min={0}
            max={100}
            step={1}
            disabled={!structural}
            value={selStop.position}
            onChange={(v) => {
              const sorted = sortedWith(moveStop(stops, sel, v), sel);
              setSelected(sorted.index);
              setColorEdit(sorted.follow);
              props.onChange(sorted.stops, `Moved gradient stop ${sel + 1}`, key('pos', sel));
            }}
          />
          {props.allowAlpha && (
            <PercentInput
              label="Opacity"
              parameterPath={memberPath(sel, 'alpha')}
              min={0}
              max={100}
              step={1}
              disabled={props.disabled || animated(sel, 'alpha')}
              value={typeof selStop.alpha === 'number' ? selStop.alpha : parseHex(selStop.color).a}
              onChange={(v) => emit(stops.map((s, j) => (j === sel ? { ...s, alpha: v } : s)), `Set gradient stop ${sel + 1} opacity`, key('alpha', sel))}
            />
          )}
          {props.allowCurves && sel < stops.length - 1 && (
            <SelectInput
              label="Curve"
              tooltip="Interpolation from this stop to the next. Auto follows the global Smoothing."
              parameterPath={memberPath(sel, 'interp')}
              options={CURVES}
              disabled={props.disabled || animated(sel, 'interp')}
              value={selStop.interp ?? 'auto'}
              onChange={(v) => emit(stops.map((s, j) => (j === sel ? { ...s, interp: v } : s)), `Set gradient stop ${sel + 1} curve`, null)}
            />
          )}
        </div>
      )}
    </div>
  );
}
