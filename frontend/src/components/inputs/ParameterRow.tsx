import type { MouseEvent, ReactNode } from 'react';
import { offersFunctionsButton, useParameterScope } from './parameterScope';

export interface CommonControlProps<T> {
  effectId?: string;
  parameterPath?: string;
  label?: ReactNode;
  tooltip?: string;
  value: T;
  onChange: (value: T) => void;
  onChangeComplete?: (value: T) => void;
  onResetDoubleClick?: () => void;
  disabled?: boolean;
  tourId?: string;
}

// The row members every control passes on from its common inputs.
export function rowPropsOf(p: Omit<CommonControlProps<unknown>, "onChange" | "onChangeComplete">, resettable: boolean) {
  return {
    path: p.parameterPath,
    label: p.label,
    tooltip: p.tooltip,
    value: p.value,
    onResetDoubleClick: p.onResetDoubleClick,
    resettable,
    tourId: p.tourId,
  };
}

// Elements whose double-click never resets the row.
const NO_RESET = 'input, textarea, button, select, [role="slider"], [role="button"], [role="combobox"], [data-no-reset]';

export interface ParameterRowProps {
  path?: string;
  label?: ReactNode;
  tooltip?: string;
  value?: unknown;
  valueOptions?: unknown[];
  // Paths reset together on double-click; the path alone when absent.
  resetPaths?: string[];
  onResetDoubleClick?: () => void;
  resettable: boolean;
  tourId?: string;
  className?: string;
  children: ReactNode;
  extra?: ReactNode;
  // Rows whose parts carry their own functions buttons (one per axis or bound) show none
  // beside the label.
  functionsButton?: boolean;
}

export function ParameterRow(props: ParameterRowProps) {
  const scope = useParameterScope();
  const onDoubleClick = (e: MouseEvent) => {
    if (!props.resettable) return;
    if ((e.target as Element).closest?.(NO_RESET)) return;
    if (props.onResetDoubleClick) props.onResetDoubleClick();
    else if (props.path) scope.resetPaths(props.resetPaths ?? [props.path]);
  };
  return (
    <div
      className={`qv-param-row${props.className ? ` ${props.className}` : ''}`}
      data-parameter-path={props.path}
      data-tour-id={props.tourId}
      onDoubleClick={onDoubleClick}
    >
      {(props.label !== undefined || props.extra) && (
        <div className="qv-param-label-row">
          {props.label !== undefined && (
            <span className="qv-param-label" title={props.tooltip}>
              {props.label}
            </span>
          )}
          {props.functionsButton !== false && <FunctionsButton path={props.path} value={props.value} valueOptions={props.valueOptions} />}
          {props.extra}
        </div>
      )}
      {props.children}
    </div>
  );
}

export function FunctionsButton(props: { path?: string; value?: unknown; valueOptions?: unknown[] }) {
  const scope = useParameterScope();
  if (!props.path || !offersFunctionsButton(scope, props.path, props.value, props.valueOptions)) return null;
  const path = props.path;
  const open = (e: MouseEvent<HTMLButtonElement>) => {
    e.preventDefault();
    scope.openFunctions?.(path, e.currentTarget, props.valueOptions);
  };
  const accent = scope.sample(path).animated || scope.hasMidiBinding(path) || Boolean(scope.isBeingLearnt?.(path));
  return (
    <button
      type="button"
      className={`qv-param-functions${accent ? ' qv-accent' : ''}`}
      data-tour-id="parameter-keyframe"
      aria-label={`Parameter functions for ${path}`}
      onClick={open}
      onContextMenu={open}
    >
      ◆
    </button>
  );
}
