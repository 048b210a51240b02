import { ParameterRow, rowPropsOf, type CommonControlProps } from './ParameterRow';
import { shownAnimatedValue, useParameterScope, useScopeSample } from './parameterScope';

export interface SwitchInputProps<V> extends CommonControlProps<V> {
  title?: string;
  loading?: boolean;
  // Two stored values, off then on, in place of a boolean.
  valueOptions?: [V, V];
}

export function SwitchInput<V = boolean>(props: SwitchInputProps<V>) {
  const scope = useParameterScope();
  const path = props.parameterPath;
  const shown = shownAnimatedValue(useScopeSample(scope, path), props.value);
  const on = props.valueOptions ? shown.value === props.valueOptions[1] : Boolean(shown.value);
  const disabled = Boolean(props.disabled || shown.animated || props.loading);
  const caption = props.title ?? (typeof props.label === 'string' ? props.label : undefined);
  const toggle = () => {
    const next = (props.valueOptions ? props.valueOptions[on ? 0 : 1] : !on) as V;
    props.onChange(next);
    props.onChangeComplete?.(next);
  };
  return (
    <ParameterRow
      {...rowPropsOf(props, !disabled)}
      label={props.title ?? props.label}
      valueOptions={props.valueOptions}
      extra={
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label={caption ?? path}
          aria-busy={props.loading || undefined}
          className={`qv-switch${on ? ' qv-on' : ''}`}
          disabled={disabled}
          // A held Enter repeats its key press, and each would click the switch again: the
          // switch flips once per press, as with Space.
          onKeyDown={(e) => {
            if (e.repeat && e.key === 'Enter') e.preventDefault();
          }}
          onClick={toggle}
        />
      }
    >
      {null}
    </ParameterRow>
  );
}
