import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ParameterRow, type CommonControlProps } from './ParameterRow';
import { useParameterScope } from './parameterScope';

export interface TextAreaInputProps extends CommonControlProps<string> {
  rows?: number;
  monospace?: boolean;
  debounceMs?: number;
  submitOnEnter?: boolean;
  onSubmit?: (text: string) => void;
  placeholder?: string;
  spellCheck?: boolean;
}

// Multi-line text; with a debounce the text goes after that much quiet and at once on blur.
// Text still waiting goes to the parameter it was typed into: through the newest handler of
// that parameter (so values edited meanwhile elsewhere are not written back), and at once
// when the field moves to another layer or parameter or goes away.
export function TextAreaInput(props: TextAreaInputProps) {
  const [text, setText] = useState(props.value ?? '');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<string | null>(null);
  // The props of the last committed render: the handlers of the parameter now shown.
  const latest = useRef(props);
  const owner = `${useParameterScope().effectId ?? ''}\u0000${props.parameterPath ?? ''}`;
  const flush = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const t = pending.current;
    pending.current = null;
    if (t !== null) {
      latest.current.onChange(t);
      latest.current.onChangeComplete?.(t);
    }
    return t;
  };
  // Declared before the effect that updates `latest`: on a change of owner (and at unmount)
  // this cleanup runs while `latest` still holds the previous parameter's handlers.
  useLayoutEffect(() => {
    setText(props.value ?? '');
    return () => {
      flush();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner]);
  useLayoutEffect(() => {
    latest.current = props;
  });
  useEffect(() => {
    if (pending.current === null) setText(props.value ?? '');
  }, [props.value]);
  const onText = (t: string) => {
    setText(t);
    if (!props.debounceMs) {
      props.onChange(t);
      return;
    }
    pending.current = t;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(flush, props.debounceMs);
  };
  return (
    <ParameterRow
      path={props.parameterPath}
      label={props.label}
      tooltip={props.tooltip}
      resettable={!props.disabled}
      onResetDoubleClick={props.onResetDoubleClick}
      tourId={props.tourId}
    >
      <textarea
        className="qv-textarea"
        aria-label={typeof props.label === 'string' ? props.label : props.parameterPath}
        rows={props.rows ?? 3}
        placeholder={props.placeholder}
        spellCheck={props.spellCheck}
        disabled={props.disabled}
        value={text}
        style={{ fontSize: props.monospace ? 11 : 12, fontFamily: props.monospace ? 'monospace' : undefined }}
        onChange={(e) => onText(e.target.value)}
        onBlur={flush}
        onKeyDown={(e) => {
          if (!props.submitOnEnter || e.key !== 'Enter') return;
          if (e.shiftKey || e.ctrlKey || e.metaKey || e.altKey || e.nativeEvent.isComposing) return;
          e.preventDefault();
          flush();
          props.onSubmit?.(text);
        }}
      />
    </ParameterRow>
  );
}

export function Input(props: CommonControlProps<string> & { placeholder?: string }) {
  return (
    <ParameterRow path={props.parameterPath} label={props.label} tooltip={props.tooltip} resettable={!props.disabled} onResetDoubleClick={props.onResetDoubleClick}>
      <input
        className="qv-text-input"
        aria-label={typeof props.label === 'string' ? props.label : props.parameterPath}
        value={props.value ?? ''}
        placeholder={props.placeholder}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
        onBlur={(e) => props.onChangeComplete?.(e.target.value)}
      />
    </ParameterRow>
  );
}

export function ExpressionRow(props: CommonControlProps<string> & { letter: 'R' | 'G' | 'B' | 'A'; placeholder?: string }) {
  return (
    <ParameterRow path={props.parameterPath} resettable={!props.disabled} onResetDoubleClick={props.onResetDoubleClick}>
      <div className="qv-expression-row">
        <span className="qv-expression-letter" style={{ fontFamily: 'monospace' }}>
          {props.letter}
        </span>
        <input
          className="qv-expression"
          aria-label={`Expression ${props.letter}`}
          spellCheck={false}
          style={{ fontFamily: 'monospace' }}
          value={props.value ?? ''}
          placeholder={props.placeholder}
          disabled={props.disabled}
          onChange={(e) => props.onChange(e.target.value)}
          onBlur={(e) => props.onChangeComplete?.(e.target.value)}
        />
      </div>
    </ParameterRow>
  );
}
