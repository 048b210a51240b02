import { useEffect, useId, useRef, useState } from 'react';
import { useImageStore } from '../../stores/imageStore';
import { ParameterRow, rowPropsOf, type CommonControlProps } from './ParameterRow';
import { pixelHex, useColorSamplingStore } from './colorSampling';
import { shownAnimatedValue, useParameterScope, useScopeSample } from './parameterScope';

export interface ColorInputProps extends CommonControlProps<string> {
  allowAlpha?: boolean;
  showText?: boolean;
}

const HEX = /^#?([0-9a-f]{6}|[0-9a-f]{8})$/i;

export function normalizeHex(text: string, allowAlpha: boolean): string | null {
  const t = text.trim();
  if (!HEX.test(t)) return null;
  const h = (t.startsWith('#') ? t.slice(1) : t).toLowerCase();
  return `#${allowAlpha ? h : h.slice(0, 6)}`;
}

export function ColorInput(props: ColorInputProps) {
  const scope = useParameterScope();
  const inputId = useId();
  const path = props.parameterPath;
  const shown = shownAnimatedValue(useScopeSample(scope, path), props.value);
  const disabled = Boolean(props.disabled || shown.animated);
  const hasImage = useImageStore((s) => s.originalImageData !== null || s.imageData !== null);
  const sampling = useColorSamplingStore((s) => s.activeInputId === inputId);
  const allowAlpha = Boolean(props.allowAlpha);
  const value = typeof shown.value === 'string' ? shown.value : '#000000';
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);

  // Disabling, animating or removing the control ends its sampling.
  useEffect(() => {
    if (disabled) useColorSamplingStore.getState().cancel(inputId);
  }, [disabled, inputId]);
  useEffect(() => () => useColorSamplingStore.getState().cancel(inputId), [inputId]);

  // The sample arrives after a click on the canvas, maybe after other edits of the panel: it
  // goes through the handlers of the latest render, which carry the parameters as they are now.
  const latest = useRef(props);
  latest.current = props;
  const write = (hex: string) => {
    latest.current.onChange(hex);
    latest.current.onChangeComplete?.(hex);
  };
  const toggleSampling = () => {
    const store = useColorSamplingStore.getState();
    if (sampling) store.cancel(inputId);
    else if (!disabled && hasImage) store.activate(inputId, (p) => write(pixelHex(p, Boolean(latest.current.allowAlpha))));
  };
  const tooltip = !hasImage
    ? 'Open an image to sample from canvas'
    : sampling
      ? 'Cancel canvas colour sample'
      : 'Sample colour from canvas';
  return (
    <ParameterRow
      {...rowPropsOf(props, !disabled)}
      extra={
        <span className="qv-color-input">
          <input
            type="color"
            aria-label={`${typeof props.label === 'string' ? props.label : (path ?? 'Colour')} picker`}
            value={value.slice(0, 7)}
            disabled={disabled}
            onChange={(e) => write(allowAlpha && value.length === 9 ? `${e.target.value}${value.slice(7)}` : e.target.value)}
          />
          {props.showText !== false && (
            <input
              className="qv-color-text"
              aria-label={`${typeof props.label === 'string' ? props.label : (path ?? 'Colour')} hex`}
              value={text}
              disabled={disabled}
              onChange={(e) => {
                setText(e.target.value);
                const hex = normalizeHex(e.target.value, allowAlpha);
                if (hex) props.onChange(hex);
              }}
              onBlur={() => setText(value)}
            />
          )}
          <button
            type="button"
            className={`qv-sample-button${sampling ? ' qv-active' : ''}`}
            aria-label={tooltip}
            title={tooltip}
            aria-pressed={sampling}
            disabled={!hasImage || disabled}
            onClick={toggleSampling}
          >
            ⌖
          </button>
        </span>
      }
    >
      {null}
    </ParameterRow>
  );
}
