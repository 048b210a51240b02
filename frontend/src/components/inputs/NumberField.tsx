import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from 'react';
import { beginEditGesture, sameControlValue, type EditGesture } from '../../history/gestureHistory';
import { FrameCoalescer } from './frames';
import {
  LADDER_HOLD_MS,
  LADDER_ROW_PX,
  SCRUB_THRESHOLD_PX,
  WheelStepper,
  clamp,
  formatNumber,
  isFiniteNumber,
  ladderPlacement,
  ladderRows,
  parseTyped,
  roundTo,
  scrubDelivered,
  scrubIncrement,
  stepValue,
  type LadderRow,
} from './numeric';

export interface NumberFieldProps {
  value: number;
  onChange: (value: number) => void;
  onChangeComplete?: (value: number) => void;
  min: number;
  max: number;
  step: number;
  discrete?: boolean;
  precision: number;
  suffix?: string;
  // The unit of the number when no suffix shows it (a unit selector beside the field).
  unit?: string;
  inputMin?: number;
  inputMax?: number;
  disabled?: boolean;
  // Animated: read-only, the value in the accent colour, acting as a button.
  animated?: boolean;
  onAnimatedActivate?: (anchor: HTMLElement) => void;
  onEditRequest?: () => void;
  acceptsNoValue?: boolean;
  ariaLabel?: string;
  className?: string;
}

interface Drag {
  pointerId: number;
  startX: number;
  startY: number;
  lastX: number;
  startValue: number;
  raw: number;
  last: number;
  dragging: boolean;
  ladder: { rows: LadderRow[]; top: number; left: number; width: number; row: number } | null;
  holdTimer: ReturnType<typeof setTimeout> | null;
  // The scrub's edits, whose step a scrub that ended where it began takes back.
  history: EditGesture;
}

// A typed value of a discrete field: a whole number for whole steps, else the nearest multiple
// of the step (a field of seconds in steps of one frame takes 0.5 s as 0.5 s, not 1 s).
function typedOnGrid(n: number, step: number): number {
  if (!(step > 0) || Number.isInteger(step)) return Math.round(n);
  return roundTo(Math.round(n / step) * step, 12);
}

export function NumberField(props: NumberFieldProps) {
  const { value, min, max, step, discrete, precision, suffix = '', disabled, animated } = props;
  const inputRef = useRef<HTMLInputElement>(null);
  const drag = useRef<Drag | null>(null);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [ladder, setLadder] = useState<Drag['ladder']>(null);
  const latest = useRef(props);
  latest.current = props;
  const during = (run: () => void) => (drag.current ? drag.current.history.edit(run) : run());
  const [made] = useState(() => new FrameCoalescer<number>((v) => during(() => latest.current.onChange(v))));
  const coalescer = useRef(made);
  const wheel = useRef(new WheelStepper());
  const scrubbable = !disabled && !animated;

  const endDrag = (outcome: 'keep' | 'restore') => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (d.holdTimer) clearTimeout(d.holdTimer);
    setLadder(null);
    try {
      inputRef.current?.releasePointerCapture?.(d.pointerId);
    } catch {
      // the capture was already released
    }
    if (outcome === 'restore') {
      coalescer.current.cancel();
      if (d.dragging || d.ladder) {
        d.history.edit(() => {
          latest.current.onChange(d.startValue);
          latest.current.onChangeComplete?.(d.startValue);
        });
      }
      d.history.end(true);
      return;
    }
    // The coalescer delivers the newest value as part of the scrub that is ending.
    d.history.edit(() => coalescer.current.flush());
    if (d.dragging) d.history.edit(() => latest.current.onChangeComplete?.(d.last));
    d.history.end(isFiniteNumber(d.last) && isFiniteNumber(d.startValue) && sameControlValue(d.last, d.startValue));
  };

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape' && drag.current) {
        e.preventDefault();
        endDrag('restore');
      }
    };
    const onBlur = () => endDrag('keep');
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
      coalescer.current.cancel();
    };
    // endDrag reads only refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!scrubbable) {
      coalescer.current.cancel();
      if (drag.current) endDrag('keep');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrubbable]);

  // Horizontal wheel stepping; a vertical wheel is left to the panel's scrolling.
  useEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const p = latest.current;
      if (p.disabled || p.animated) return;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) e.preventDefault();
      const dir = wheel.current.feed(e);
      if (dir === 0) return;
      const next = stepValue(p.value, dir, { min: p.min, max: p.max, step: p.step }, p.precision);
      if (isFiniteNumber(next) && next !== p.value) {
        p.onChange(next);
        p.onChangeComplete?.(next);
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const openLadder = (d: Drag, pointerY: number) => {
    const el = inputRef.current;
    const rows = ladderRows(step, Boolean(discrete));
    const rect = el?.getBoundingClientRect() ?? { left: 0, top: 0, right: 0, bottom: 0 };
    const place = ladderPlacement(rows, Boolean(discrete), rect, pointerY, {
      width: window.innerWidth || 1024,
      height: window.innerHeight || 768,
    });
    d.ladder = { rows, top: place.top, left: place.left, width: place.width, row: place.startRow };
    setLadder({ ...d.ladder });
  };

  const onPointerDown = (e: PointerEvent<HTMLInputElement>) => {
    if (editing || animated) return;
    if (disabled || e.pointerType === 'touch' || (e.button !== 0 && e.button !== 1)) return;
    e.preventDefault();
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // pointer capture is a convenience
    }
    const start = isFiniteNumber(value) ? value : isFiniteNumber(min) ? min : 0;
    const d: Drag = {
      pointerId: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      lastX: e.clientX,
      startValue: value,
      raw: start,
      last: value,
      dragging: false,
      ladder: null,
      holdTimer: null,
      history: beginEditGesture(),
    };
    drag.current = d;
    if (e.button === 1) openLadder(d, e.clientY);
    else {
      const y = e.clientY;
      d.holdTimer = setTimeout(() => {
        if (drag.current === d && !d.dragging) openLadder(d, y);
      }, LADDER_HOLD_MS);
    }
  };

  const onPointerMove = (e: PointerEvent<HTMLInputElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    if (d.ladder) {
      const row = Math.max(0, Math.min(d.ladder.rows.length - 1, Math.floor((e.clientY - d.ladder.top) / LADDER_ROW_PX)));
      if (row !== d.ladder.row) {
        d.ladder.row = row;
        setLadder({ ...d.ladder });
      }
    }
    let dx: number;
    if (!d.dragging) {
      if (Math.abs(e.clientX - d.startX) < SCRUB_THRESHOLD_PX) return;
      d.dragging = true;
      if (d.holdTimer) clearTimeout(d.holdTimer);
      dx = e.clientX - d.startX;
    } else dx = e.clientX - d.lastX;
    d.lastX = e.clientX;
    const s = d.ladder ? d.ladder.rows[d.ladder.row]!.value : step;
    d.raw = clamp(d.raw + scrubIncrement(dx, s, e), min, max);
    const next = scrubDelivered(d.raw, { min, max, step, discrete });
    if (!isFiniteNumber(next) || next === d.last) return;
    d.last = next;
    coalescer.current.push(next);
  };

  const onPointerUp = (e: PointerEvent<HTMLInputElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    const moved = d.dragging;
    const hadLadder = d.ladder !== null;
    endDrag('keep');
    if (!moved && !hadLadder) {
      if (props.onEditRequest) props.onEditRequest();
      else startEditing();
    }
  };

  // The text editing under way: the value it began with and its edits, which a text that ends
  // as no number takes back.
  const typing = useRef<{ start: number; delivered: boolean; history: EditGesture } | null>(null);
  const startEditing = () => {
    setText(isFiniteNumber(value) ? formatNumber(value, precision) : '');
    setEditing(true);
    typing.current = { start: value, delivered: false, history: beginEditGesture() };
  };
  const deliverTyped = (v: number) => {
    const t = typing.current;
    if (!t) {
      props.onChange(v);
      return;
    }
    t.delivered = true;
    t.history.edit(() => props.onChange(v));
  };
  // The field takes the keys as soon as it is editable: a key typed right after the click,
  // before the next display frame, goes into it and not to the page (or a page shortcut).
  useLayoutEffect(() => {
    if (!editing) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [editing]);

  const typedBounds = () => ({
    lo: isFiniteNumber(props.inputMin) ? props.inputMin : min,
    hi: isFiniteNumber(props.inputMax) ? props.inputMax : max,
  });

  const onTyped = (t: string) => {
    setText(t);
    if (t.trim() === '') {
      if (props.acceptsNoValue) return;
      const v = isFiniteNumber(min) ? min : value;
      if (isFiniteNumber(v)) deliverTyped(v);
      return;
    }
    const n = parseTyped(t, props.unit ?? suffix);
    if (n === null) return;
    const { lo, hi } = typedBounds();
    const v = clamp(discrete ? typedOnGrid(n, step) : n, lo, hi);
    if (isFiniteNumber(v)) deliverTyped(v);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (animated) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        props.onAnimatedActivate?.(e.currentTarget);
      }
      return;
    }
    if (!editing) {
      if (e.key === 'Enter' && !disabled) startEditing();
      return;
    }
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      inputRef.current?.blur();
    }
  };

  const style: CSSProperties = {
    cursor: scrubbable && !editing ? 'ew-resize' : undefined,
    color: animated ? 'var(--qv-accent-text)' : undefined,
  };
  const shown = editing ? text : isFiniteNumber(value) ? `${formatNumber(value, precision)}${suffix}` : '';
  return (
    <>
      <input
        ref={inputRef}
        className={`qv-number-field${props.className ? ` ${props.className}` : ''}`}
        aria-label={props.ariaLabel}
        role={animated ? 'button' : undefined}
        value={shown}
        readOnly={!editing}
        disabled={disabled}
        style={style}
        data-no-reset=""
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => endDrag('restore')}
        onClick={(e) => animated && props.onAnimatedActivate?.(e.currentTarget)}
        onChange={(e) => editing && onTyped(e.target.value)}
        onBlur={() => {
          if (editing) {
            setEditing(false);
            const p = latest.current;
            const t = typing.current;
            typing.current = null;
            // A text that ends as no number ("12abc", "8px" in a field of percent) changes
            // nothing: the numbers delivered on the way to it are taken back.
            if (t?.delivered && isFiniteNumber(t.start) && text.trim() !== '' && parseTyped(text, p.unit ?? p.suffix) === null) {
              t.history.edit(() => {
                p.onChange(t.start);
                p.onChangeComplete?.(t.start);
              });
              t.history.end(true);
              return;
            }
            t?.history.end(false);
            if (isFiniteNumber(p.value)) p.onChangeComplete?.(p.value);
          }
        }}
        onKeyDown={onKeyDown}
      />
      {ladder && (
        <div
          className="qv-precision-ladder"
          role="listbox"
          aria-label="Step size"
          style={{ position: 'fixed', left: ladder.left, top: ladder.top, width: ladder.width, zIndex: 2000 }}
        >
          {ladder.rows.map((r, i) => (
            <div
              key={r.label}
              role="option"
              aria-selected={i === ladder.row}
              className={i === ladder.row ? 'qv-ladder-row qv-active' : 'qv-ladder-row'}
              style={{ height: LADDER_ROW_PX }}
            >
              {r.label}
            </div>
          ))}
        </div>
      )}
    </>
  );
}

