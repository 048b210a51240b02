import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { beginEditGesture, sameControlValue, type EditGesture } from '../../history/gestureHistory';
import { FrameCoalescer } from './frames';
import { NumberField } from './NumberField';
import { ParameterRow, rowPropsOf, type CommonControlProps } from './ParameterRow';
import { WheelStepper, clamp, decimalsOf, isFiniteNumber, roundTo, shownPrecision, sliderStep, stepValue } from './numeric';
import { shownAnimatedValue, useParameterScope, useScopeSample, useShowParameterSliders } from './parameterScope';

export interface SliderInputProps extends CommonControlProps<number> {
  min: number;
  max: number;
  step?: number;
  discrete?: boolean;
  precision?: number;
  suffix?: string;
  // The unit of the number when no suffix shows it (the unit selector of a unit control).
  typedUnit?: string;
  inputMin?: number;
  inputMax?: number;
  sliderMin?: number;
  sliderMax?: number;
  sliderStep?: number;
  marks?: number[];
  layout?: 'stacked' | 'inline';
  keyframeValue?: number;
  keyframeRange?: [number, number];
  resetParameterPaths?: string[];
  animationValueToDisplay?: (stored: number) => number;
  // Frame-coalesced slider drags (on unless a unit control turns it off).
  coalesceSlider?: boolean;
  extra?: ReactNode;
  // Disabled because a related path (a unit) is animated.
  lockedByAnimation?: boolean;
}

// The slider under a number field: drags deliver at most once per display frame (newest wins;
// while the canvas still makes the frame of the last delivery, the newest waits for it),
// release delivers the last value with completion, keyboard changes go at once.
export function RangeTrack(props: {
  value: number;
  min: number;
  max: number;
  step: number;
  disabled?: boolean;
  coalesce: boolean;
  ariaLabel?: string;
  marks?: number[];
  // Decimals a wheel step rounds to (those of the step when absent).
  precision?: number;
  onChange: (v: number) => void;
  onChangeComplete?: (v: number) => void;
}) {
  const latest = useRef(props);
  latest.current = props;
  const input = useRef<HTMLInputElement>(null);
  const wheel = useRef(new WheelStepper());
  // Horizontal wheel stepping over the slider, as over the number field.
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const p = latest.current;
      if (p.disabled) return;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) e.preventDefault();
      const dir = wheel.current.feed(e);
      if (dir === 0) return;
      const next = stepValue(p.value, dir, { min: p.min, max: p.max, step: p.step }, p.precision ?? decimalsOf(p.step));
      if (isFiniteNumber(next) && next !== p.value) {
        p.onChange(next);
        p.onChangeComplete?.(next);
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);
  const pressed = useRef(false);
  const last = useRef<number | null>(null);
  // The drag under way: its value at the press and its edits, whose step a drag that ended
  // where it began takes back.
  const gesture = useRef<{ from: number; history: EditGesture } | null>(null);
  const during = (run: () => void) => (gesture.current ? gesture.current.history.edit(run) : run());
  const [made] = useState(() => new FrameCoalescer<number>((v) => during(() => latest.current.onChange(v))));
  const coalescer = useRef(made);
  // The thumb follows the pointer while a drag's newest value waits to be delivered.
  const [dragValue, setDragValue] = useState<number | null>(null);
  useEffect(() => {
    if (!props.disabled) return;
    coalescer.current.cancel();
    setDragValue(null);
  }, [props.disabled]);
  useEffect(() => () => coalescer.current.cancel(), []);
  const release = () => {
    if (!pressed.current) return;
    pressed.current = false;
    setDragValue(null);
    coalescer.current.flush();
    const end = last.current;
    if (end !== null) during(() => latest.current.onChangeComplete?.(end));
    last.current = null;
    const g = gesture.current;
    gesture.current = null;
    g?.history.end(end !== null && sameControlValue(end, g.from));
  };
  // Each slider's own mark list (two sliders of one label must not share one).
  const marksId = `qv-marks${useId().replace(/:/g, '')}`;
  const listId = props.marks ? marksId : undefined;
  return (
    <>
      <input
        ref={input}
        type="range"
        className="qv-slider"
        aria-label={props.ariaLabel}
        min={props.min}
        max={props.max}
        step={props.step}
        value={dragValue ?? (isFiniteNumber(props.value) ? clamp(props.value, props.min, props.max) : props.min)}
        disabled={props.disabled}
        list={listId}
        onPointerDown={() => {
          pressed.current = true;
          gesture.current = { from: latest.current.value, history: beginEditGesture() };
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onLostPointerCapture={release}
        onChange={(e) => {
          const v = Number(e.target.value);
          if (!Number.isFinite(v)) return;
          if (pressed.current && props.coalesce) {
            last.current = v;
            setDragValue(v);
            coalescer.current.push(v);
          } else {
            if (pressed.current) last.current = v;
            during(() => props.onChange(v));
            if (!pressed.current) props.onChangeComplete?.(v);
          }
        }}
      />
      {props.marks && (
        <datalist id={listId}>
          {props.marks.map((m) => (
            <option key={m} value={m} label={String(m)} />
          ))}
        </datalist>
      )}
    </>
  );
}

export function SliderInput(props: SliderInputProps) {
  const scope = useParameterScope();
  const showSliders = useShowParameterSliders();
  const { min, max, discrete } = props;
  const step = sliderStep({ min, max, step: props.step, discrete });
  const precision = shownPrecision({ min, max, step: props.step, discrete, precision: props.precision });
  const path = props.parameterPath;
  const sample = useScopeSample(scope, path);
  const shown = shownAnimatedValue(sample, props.keyframeValue ?? props.value);
  let value = props.value;
  if (shown.animated && typeof shown.value === 'number') {
    value = props.animationValueToDisplay ? props.animationValueToDisplay(shown.value) : shown.value;
  }
  const animated = shown.animated;
  const disabled = Boolean(props.disabled || props.lockedByAnimation);
  const deliver = (v: number) => {
    if (isFiniteNumber(v)) props.onChange(discrete ? v : roundTo(v, Math.max(precision, 12)));
  };
  const complete = (v: number) => {
    if (isFiniteNumber(v)) props.onChangeComplete?.(v);
  };
  const field = (
    <NumberField
      value={value}
      min={min}
      max={max}
      step={step}
      discrete={discrete}
      precision={precision}
      suffix={props.suffix}
      unit={props.typedUnit}
      inputMin={props.inputMin}
      inputMax={props.inputMax}
      disabled={disabled}
      animated={animated}
      onAnimatedActivate={(el) => path && scope.revealAnimation?.(path, el)}
      ariaLabel={typeof props.label === 'string' ? props.label : path}
      onChange={deliver}
      onChangeComplete={complete}
    />
  );
  const slider = showSliders && (
    <RangeTrack
      value={value}
      min={props.sliderMin ?? min}
      max={props.sliderMax ?? max}
      step={props.sliderStep ?? step}
      precision={precision}
      marks={props.marks}
      disabled={disabled || animated}
      coalesce={props.coalesceSlider !== false}
      ariaLabel={typeof props.label === 'string' ? `${props.label} slider` : undefined}
      onChange={deliver}
      onChangeComplete={complete}
    />
  );
  const inline = props.layout === 'inline';
  return (
    <ParameterRow
      {...rowPropsOf(props, !disabled && !animated)}
      resetPaths={props.resetParameterPaths}
      className={inline ? 'qv-inline' : undefined}
      extra={
        inline ? (
          <>
            {slider}
            {field}
            {props.extra}
          </>
        ) : (
          <>
            {field}
            {props.extra}
          </>
        )
      }
    >
      {!inline && slider}
    </ParameterRow>
  );
}

export function PercentInput(props: Omit<SliderInputProps, 'min' | 'max'> & { min?: number; max?: number }) {
  const min = props.min ?? 0;
  const max = props.max ?? 100;
  return (
    <SliderInput
      {...props}
      min={min}
      max={max}
      step={props.step ?? 1}
      suffix="%"
      value={props.value * 100}
      keyframeValue={props.value}
      keyframeRange={[min / 100, max / 100]}
      animationValueToDisplay={(v) => v * 100}
      onChange={(v) => props.onChange(v / 100)}
      onChangeComplete={props.onChangeComplete && ((v) => props.onChangeComplete!(v / 100))}
    />
  );
}

export function AngleInput(props: Omit<SliderInputProps, 'min' | 'max'> & { min?: number; max?: number }) {
  const min = props.min ?? 0;
  const max = props.max ?? 360;
  // The full turn shows its quarter marks, whether its range was given or left out.
  const defaultRange = min === 0 && max === 360;
  return (
    <SliderInput
      {...props}
      min={min}
      max={max}
      step={props.step ?? 1}
      suffix="°"
      marks={defaultRange ? [0, 90, 180, 270, 360] : props.marks}
    />
  );
}
