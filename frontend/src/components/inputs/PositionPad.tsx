import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { NumberField } from './NumberField';
import { FunctionsButton, ParameterRow } from './ParameterRow';
import { clamp, isFiniteNumber, roundTo } from './numeric';
import { shownAnimatedValue, useParameterScope, useScopeSample, useShowParameterSliders } from './parameterScope';
import type { UnitEntry } from './units';

export interface PadAxis {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  precision?: number;
  parameterPath?: string;
  // The axis field's own tooltip, beside the pad's.
  tooltip?: string;
  unitPath?: string;
  units?: UnitEntry[];
  onUnitChange?: (unit: string) => void;
  onChange: (value: number) => void;
}

export interface PositionPadProps {
  label: string;
  x: PadAxis;
  y: PadAxis;
  yUp?: boolean;
  reverseX?: boolean;
  reverseY?: boolean;
  density?: 'regular' | 'compact';
  disabled?: boolean;
  onChangeBoth?: (x: number, y: number) => void;
  onResetDoubleClick?: () => void;
  tooltip?: string;
  tourId?: string;
}

// The value an axis takes at fraction f of the pad (clamped, reversed when configured).
export function padAxisValue(f: number, axis: PadAxis, reversed: boolean): number {
  const step = axis.step ?? 0.01;
  const precision = axis.precision ?? 2;
  let t = clamp(f, 0, 1);
  if (reversed) t = 1 - t;
  const raw = axis.min + t * (axis.max - axis.min);
  const snapped = step > 0 ? axis.min + Math.round((raw - axis.min) / step) * step : raw;
  return roundTo(clamp(snapped, axis.min, axis.max), precision);
}

export function padDotFraction(axis: PadAxis): number {
  if (axis.max === axis.min || !isFiniteNumber(axis.value)) return 0.5;
  return clamp((axis.value - axis.min) / (axis.max - axis.min), 0, 1);
}

export function PositionPad(props: PositionPadProps) {
  const scope = useParameterScope();
  const showSliders = useShowParameterSliders();
  const pad = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  // An animated axis shows its sampled value; a pad with an animated axis, or with an axis
  // whose unit is animated while the axis itself is not, takes no edits.
  const shownX = shownAnimatedValue(useScopeSample(scope, props.x.parameterPath), props.x.value);
  const shownY = shownAnimatedValue(useScopeSample(scope, props.y.parameterPath), props.y.value);
  const unitLocked = (axis: PadAxis, animatedSelf: boolean) => Boolean(axis.unitPath && !animatedSelf && scope.sample(axis.unitPath).animated);
  const animated = shownX.animated || shownY.animated;
  const disabled = Boolean(props.disabled || animated || unitLocked(props.x, shownX.animated) || unitLocked(props.y, shownY.animated));
  const shownOf = (axis: PadAxis) => (axis === props.x ? shownX : shownY);
  const valueOf = (axis: PadAxis) => {
    const v = shownOf(axis).value;
    return typeof v === 'number' ? v : axis.value;
  };
  const reverseY = Boolean(props.reverseY) !== Boolean(props.yUp);

  const setBoth = (x: number, y: number) => {
    if (props.onChangeBoth) props.onChangeBoth(x, y);
    else {
      if (x !== props.x.value) props.x.onChange(x);
      if (y !== props.y.value) props.y.onChange(y);
    }
  };
  const fromPointer = (e: PointerEvent<HTMLDivElement>) => {
    const r = pad.current!.getBoundingClientRect();
    const fx = r.width > 0 ? (e.clientX - r.left) / r.width : 0.5;
    const fy = r.height > 0 ? (e.clientY - r.top) / r.height : 0.5;
    setBoth(padAxisValue(fx, props.x, Boolean(props.reverseX)), padAxisValue(fy, props.y, reverseY));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const n = e.shiftKey ? 10 : 1;
    const move = (axis: PadAxis, screenDir: number, reversed: boolean) => {
      const step = axis.step ?? 0.01;
      const dir = reversed ? -screenDir : screenDir;
      return roundTo(clamp(axis.value + dir * n * step, axis.min, axis.max), axis.precision ?? 2);
    };
    let x = props.x.value;
    let y = props.y.value;
    if (e.key === 'ArrowLeft') x = move(props.x, -1, Boolean(props.reverseX));
    else if (e.key === 'ArrowRight') x = move(props.x, 1, Boolean(props.reverseX));
    else if (e.key === 'ArrowUp') y = move(props.y, -1, reverseY);
    else if (e.key === 'ArrowDown') y = move(props.y, 1, reverseY);
    else return;
    e.preventDefault();
    setBoth(x, y);
  };

  const field = (axis: PadAxis, withLabel: string) => {
    const step = axis.step ?? 0.01;
    const own = shownOf(axis).animated;
    const path = axis.parameterPath;
    return (
      <label className="qv-pad-axis" data-no-reset="" title={axis.tooltip}>
        <span>{withLabel}</span>
        <NumberField
          value={valueOf(axis)}
          min={axis.min}
          max={axis.max}
          step={step}
          precision={axis.precision ?? 2}
          // The animated axis's value acts as a button that reveals its animation.
          disabled={own ? props.disabled : disabled}
          animated={own}
          onAnimatedActivate={(el) => path && scope.revealAnimation?.(path, el)}
          ariaLabel={`${props.label} ${axis.label}`}
          onChange={(v) => isFiniteNumber(v) && axis.onChange(v)}
        />
        <FunctionsButton path={axis.parameterPath} value={axis.value} />
      </label>
    );
  };

  if (!showSliders) {
    // Only the two axis fields, each labelled with the control label and the axis.
    return (
      <div className="qv-pad-fields" data-tour-id={props.tourId}>
        {field(props.x, `${props.label} ${props.x.label}`)}
        {field(props.y, `${props.label} ${props.y.label}`)}
      </div>
    );
  }
  const fx = padDotFraction({ ...props.x, value: valueOf(props.x) });
  const fyRaw = padDotFraction({ ...props.y, value: valueOf(props.y) });
  // A double-click on the row resets both axes (and their units) unless the panel resets it;
  // members of a list (anchors.2.x) have no defaults of their own and reset only that way.
  const axisPaths = [props.x, props.y].flatMap((a) => [a.parameterPath, a.unitPath]).filter((p): p is string => Boolean(p));
  const resetPaths = axisPaths.some((p) => /\.\d+(\.|$)/.test(p)) ? [] : axisPaths;
  const fy = reverseY ? 1 - fyRaw : fyRaw;
  return (
    <ParameterRow
      label={props.label}
      tooltip={props.tooltip}
      path={axisPaths[0]}
      resetPaths={resetPaths}
      functionsButton={false}
      resettable={!disabled && (Boolean(props.onResetDoubleClick) || resetPaths.length > 0)}
      onResetDoubleClick={props.onResetDoubleClick}
      tourId={props.tourId}
      className={props.density === 'compact' ? 'qv-compact' : undefined}
    >
      <div className="qv-pad-body">
        <div
          ref={pad}
          className="qv-pad"
          role="slider"
          tabIndex={disabled ? -1 : 0}
          aria-label={props.label}
          aria-disabled={disabled || undefined}
          onPointerDown={(e) => {
            if (disabled) return;
            dragging.current = true;
            try {
              e.currentTarget.setPointerCapture?.(e.pointerId);
            } catch {
              // capture is a convenience
            }
            fromPointer(e);
          }}
          onPointerMove={(e) => dragging.current && fromPointer(e)}
          onPointerUp={() => (dragging.current = false)}
          onPointerCancel={() => (dragging.current = false)}
          onKeyDown={onKeyDown}
        >
          <span className="qv-pad-dot" style={{ left: `${fx * 100}%`, top: `${fy * 100}%` }} />
        </div>
        <div className="qv-pad-fields">
          {field(props.x, props.x.label)}
          {field(props.y, props.y.label)}
        </div>
      </div>
    </ParameterRow>
  );
}
